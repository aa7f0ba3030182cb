#pragma once
#include <memory>

#include "platform/keyboard_hook.hpp"
#include "platform/linux/x11_input.hpp"

namespace kestrova::platform {

// Right Alt and Escape through passive key grabs on the root window of the default X display, over
// the connection and thread of an X11Input (its own one unless it is given one to share with the
// global shortcuts). Right Alt is the physical key (XKB key name "RALT", also
// where it is ISO_Level3_Shift). Both are grabbed whatever other modifiers are held, with every
// combination the server grants where another client holds one (openbox holds Alt+Escape, which
// then stays the window manager's). Auto-repeat
// is made detectable, so a held key gives one release. A grabbed key, press and release, never
// reaches another program, whatever the procedure answers; the grabs follow want_right_alt /
// want_escape. Other keys typed while one of ours is held reach the focused window as they would
// without the hook (with the modifier state the server has, so Right Alt still counts as held
// for them).
//
// A limit of X11: while such a key is handed on the grab pauses; keys that were already queued
// behind it (typed within the same few milliseconds) go to the focused window, and if our key's
// release is among them the window sees that release. The procedure still gets it.
class X11KeyboardHook final : public KeyboardHook {
 public:
  explicit X11KeyboardHook(std::shared_ptr<X11Input> input = nullptr);
  ~X11KeyboardHook() override;

  // Fails when there is no X display or the keyboard has no Right Alt key.
  Status install(KeyHookProc proc, RunOnMain run_on_main) override;
  void want_right_alt(bool wanted) override;
  void want_escape(bool wanted) override;

  // Ends the hook's hold of the keyboard while one of its keys is held, so that synthesised keys
  // reach the focused window instead of us; the held key's release is still reported. The hold
  // is the connection's: a shortcut's on a shared one ends too (X11Input::release_keyboard_grabs).
  // Any thread; waits up to half a second for the input thread.
  void release_keyboard_grab();

  // Waits until every earlier want_* call has reached the X server.
  void settle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<X11KeyboardHook> make_x11_keyboard_hook(std::shared_ptr<X11Input> input = nullptr);

}  // namespace kestrova::platform
