#pragma once
#include <memory>

#include "platform/global_shortcuts.hpp"
#include "platform/linux/x11_input.hpp"

namespace kestrova::platform {

// Passive key grabs on the root window of the default X display, over the connection and thread
// of an X11Input (its own one unless it is given one to share with the keyboard hook). Each shortcut is grabbed with every Caps Lock / Num Lock combination; a refused
// grab (another client holds it) fails the registration. Auto-repeat is made detectable, so
// holding a shortcut reports one press and one release. Without a display every registration
// fails. While a shortcut is held its grab keeps the whole keyboard: other keys typed meanwhile
// reach nobody.
class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  // Ends the keyboard grab of a shortcut that is held now, so that synthesised keys reach the
  // focused window; until its key is up, its auto-repeats go to the focused window too, and that
  // press reports no release. The grab is the connection's: the hook's on a shared one ends too
  // (X11Input::release_keyboard_grabs). Any thread; waits up to half a second for the input thread.
  virtual void release_keyboard_grab() = 0;
};

std::unique_ptr<X11GlobalShortcuts> make_x11_global_shortcuts(std::shared_ptr<X11Input> input = nullptr);

}  // namespace kestrova::platform
