// Right Alt and Escape through the X11 hook on a real display: a voice input (over fakes) starts
// and stops, and a focused window of another client never sees the hook's keys. The hook and the
// global shortcuts over one shared connection and thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_voice.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_input.hpp"
#include "platform/linux/x11_keyboard_hook.hpp"
#include "voice/hotkey_capture.hpp"

// X11 last: its macros (None, Status, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace kestrova {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A focused window of its own client that logs every key event it receives.
class KeyLogWindow {
 public:
  KeyLogWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 200, 200, 0, 0, 0xffffff);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapWindow(display_, window_);
    XFlush(display_);
    eventually([&] { return (pump(), mapped_); });
    // The window manager may hand the focus around while it maps: insist until it sticks.
    eventually([&] {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      pump();
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      return focus == window_;
    });
  }
  ~KeyLogWindow() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr && mapped_; }

  void pump() {
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == MapNotify) mapped_ = true;
      if (ev.type == KeyPress || ev.type == KeyRelease)
        keys_.push_back({ev.xkey.keycode, ev.type == KeyPress});
    }
  }
  // Waits until a press and a release of `code` have arrived.
  bool saw_click(unsigned code) {
    return eventually([&] {
      pump();
      bool down = false, up = false;
      for (auto [k, press] : keys_)
        if (k == code) (press ? down : up) = true;
      return down && up;
    });
  }
  bool saw_any(unsigned code) {
    pump();
    for (auto [k, press] : keys_)
      if (k == code) return true;
    return false;
  }
  void clear() {
    pump();
    keys_.clear();
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  bool mapped_ = false;
  std::vector<std::pair<unsigned, bool>> keys_;
};

// Presses keys by keycode through XTest, as a user's keyboard would.
class XTestDriver {
 public:
  XTestDriver() : display_(XOpenDisplay(nullptr)) {}
  ~XTestDriver() {
    if (display_) XCloseDisplay(display_);
  }
  void key(unsigned code, bool press) {
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void click(unsigned code) {
    key(code, true);
    key(code, false);
  }
  // `code` clicked while the keys of `modifiers` are held.
  void chord(const std::vector<KeySym>& modifiers, unsigned code) {
    for (KeySym m : modifiers) key(keycode(m), true);
    click(code);
    for (KeySym m : modifiers) key(keycode(m), false);
  }
  unsigned right_alt() {
    unsigned found = 0;
    if (XkbDescPtr desc = XkbGetMap(display_, 0, XkbUseCoreKbd)) {
      if (XkbGetNames(display_, XkbKeyNamesMask, desc) == Success)
        for (int k = desc->min_key_code; k <= desc->max_key_code && !found; ++k)
          if (std::strncmp(desc->names->keys[k].name, "RALT", XkbKeyNameLength) == 0) found = k;
      XkbFreeKeyboard(desc, 0, True);
    }
    return found;
  }
  unsigned keycode(KeySym sym) { return XKeysymToKeycode(display_, sym); }

 private:
  Display* display_;
};

struct HookHarness : fakes::VoiceHarness {
  voice::Hotkeys hotkeys{env, {[](std::string_view) -> Status { return {}; }, [](std::string_view) {}}};
  voice::HotkeyCapture capture{hotkeys, session};
  std::shared_ptr<platform::X11Input> input = std::make_shared<platform::X11Input>();
  platform::X11KeyboardHook hook{input};

  // The base cancels a recording still running after the hook is gone: stop telling the hook.
  ~HookHarness() { session.set_recording_active_listener({}); }

  voice::VoicePhase phase() { return session.voice_input_get_status().phase; }

  // Right Alt clicked, and the recording it starts running with the hook holding Escape.
  [[nodiscard]] bool start_recording(XTestDriver& driver, unsigned ralt) {
    driver.click(ralt);
    if (!eventually([&] { return phase() == voice::VoicePhase::Recording; })) return false;
    if (!eventually([&] { return session.recording_active(); })) return false;
    hook.settle();
    return true;
  }
  // No recording any more, and the hook has given back its Escape grabs.
  [[nodiscard]] bool let_go() {
    if (!eventually([&] { return !session.recording_active(); })) return false;
    std::this_thread::sleep_for(50ms);
    hook.settle();
    return true;
  }
};

TEST(X11KeyboardHook, RightAltAndEscapeNeverReachTheFocusedWindow) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  const unsigned esc = driver.keycode(XK_Escape);
  const unsigned a = driver.keycode(XK_a);
  ASSERT_NE(ralt, 0u);

  HookHarness h;
  h.capture.install_keyboard_hook(h.hook, {});
  h.hook.settle();

  // Press and release start a recording; the next pair stops it and the pipeline runs.
  driver.click(ralt);
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Recording; }));
  h.hook.settle();
  driver.click(ralt);
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Pasted; }));
  driver.click(a);  // keys reach the window in order: once "a" is there, Right Alt would be too
  ASSERT_TRUE(target.saw_click(a));
  EXPECT_FALSE(target.saw_any(ralt));
  target.clear();

  // Escape while recording cancels and is swallowed, down and up.
  ASSERT_TRUE(h.start_recording(driver, ralt));
  driver.click(esc);
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Idle; }));
  EXPECT_EQ(h.session.voice_input_get_status().message, "录音已取消");
  driver.click(a);
  ASSERT_TRUE(target.saw_click(a));
  EXPECT_FALSE(target.saw_any(esc));
  EXPECT_FALSE(target.saw_any(ralt));
  target.clear();

  // Not recording: Escape reaches the window.
  ASSERT_TRUE(h.let_go());
  driver.click(esc);
  EXPECT_TRUE(target.saw_click(esc));
  target.clear();

  // Our own synthesised Right Alt toggles nothing.
  platform::note_synthesized_key(ralt, true);
  platform::note_synthesized_key(ralt, false);
  driver.click(ralt);
  driver.click(a);
  ASSERT_TRUE(target.saw_click(a));
  h.hook.settle();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.phase(), voice::VoicePhase::Idle);
  target.clear();

  // With another hotkey Right Alt reaches other programs and toggles nothing.
  ASSERT_TRUE(h.hotkeys.set_hotkey("ctrl+shift+k"));
  h.hook.settle();
  driver.click(ralt);
  EXPECT_TRUE(target.saw_click(ralt));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.phase(), voice::VoicePhase::Idle);
}

// Keys typed while Right Alt is held go to the focused window as they would without the hook;
// Right Alt itself, press and release, never does. Keys are spaced as a quick typist's.
TEST(X11KeyboardHook, KeysTypedWhileRightAltIsHeldReachTheFocusedWindow) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  const unsigned a = driver.keycode(XK_a);
  const unsigned b = driver.keycode(XK_b);
  const unsigned shift = driver.keycode(XK_Shift_L);
  HookHarness h;
  h.capture.install_keyboard_hook(h.hook, {});
  h.hook.settle();
  auto typed = [&](unsigned code, bool press) {
    driver.key(code, press);
    std::this_thread::sleep_for(40ms);
  };

  typed(ralt, true);
  typed(a, true);
  typed(a, false);
  typed(ralt, false);
  ASSERT_TRUE(target.saw_click(a));
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Recording; }));
  EXPECT_FALSE(target.saw_any(ralt));
  target.clear();

  // Several keys, a modifier among them, and a repeat of Right Alt's press.
  typed(ralt, true);
  typed(shift, true);
  typed(b, true);
  typed(b, false);
  typed(shift, false);
  typed(ralt, true);
  typed(a, true);
  typed(a, false);
  typed(ralt, false);
  ASSERT_TRUE(target.saw_click(a));
  EXPECT_TRUE(target.saw_click(b));
  EXPECT_TRUE(target.saw_click(shift));
  EXPECT_FALSE(target.saw_any(ralt));
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Pasted; }));
  target.clear();

  // Escape while recording and Right Alt held is the hook's, not the window's.
  typed(ralt, true);
  typed(ralt, false);
  ASSERT_TRUE(eventually([&] { return h.session.recording_active(); }));
  h.hook.settle();
  typed(ralt, true);
  typed(driver.keycode(XK_Escape), true);
  typed(driver.keycode(XK_Escape), false);
  typed(a, true);
  typed(a, false);
  typed(ralt, false);
  ASSERT_TRUE(target.saw_click(a));
  EXPECT_FALSE(target.saw_any(driver.keycode(XK_Escape)));
  EXPECT_FALSE(target.saw_any(ralt));
  auto statuses = h.statuses();
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const auto& s) { return s.message == "录音已取消"; }));
}

// While the paste keys go out nothing of ours holds the keyboard; the held key's release, which
// then goes to the focused window, still reaches the procedure.
TEST(X11KeyboardHook, ReleasedGrabStillReportsTheRelease) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  const unsigned b = driver.keycode(XK_b);
  HookHarness h;
  h.capture.install_keyboard_hook(h.hook, {});
  h.hook.settle();
  driver.key(ralt, true);
  h.hook.settle();
  h.hook.release_keyboard_grab();
  driver.click(b);
  ASSERT_TRUE(target.saw_click(b));
  driver.key(ralt, false);
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Recording; }));
  // Once up, the key is grabbed again as before.
  target.clear();
  driver.click(ralt);
  driver.click(b);
  ASSERT_TRUE(target.saw_click(b));
  EXPECT_FALSE(target.saw_any(ralt));
  EXPECT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Pasted; }));
}

// Escape cancels a recording whatever modifiers are held (plain Alt+Escape is openbox's here, as on
// many desktops: the window manager's grab comes first), and is not grabbed otherwise.
TEST(X11KeyboardHook, EscapeWithModifiersCancelsARecording) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  const unsigned esc = driver.keycode(XK_Escape);
  const unsigned a = driver.keycode(XK_a);
  HookHarness h;
  h.capture.install_keyboard_hook(h.hook, {});
  h.hook.settle();
  const std::vector<std::vector<KeySym>> held = {
      {XK_Shift_L}, {XK_Control_L}, {XK_Super_L}, {XK_Alt_L, XK_Shift_L}, {XK_Control_L, XK_Shift_L}};
  for (const auto& modifiers : held) {
    // The cancel gives back its Escape grabs on the input thread: let that finish before the next
    // press, as a user's next press comes long after it.
    ASSERT_TRUE(h.let_go()) << modifiers[0];
    ASSERT_TRUE(h.start_recording(driver, ralt)) << modifiers[0];
    for (KeySym m : modifiers) driver.key(driver.keycode(m), true);
    driver.click(esc);
    for (KeySym m : modifiers) driver.key(driver.keycode(m), false);
    EXPECT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Idle; })) << modifiers[0];
    driver.click(a);
    ASSERT_TRUE(target.saw_click(a));
    EXPECT_FALSE(target.saw_any(esc)) << modifiers[0];
    target.clear();
  }
  // Not recording: Shift+Escape is the window's.
  ASSERT_TRUE(h.let_go());
  const unsigned shift = driver.keycode(XK_Shift_L);
  driver.key(shift, true);
  driver.click(esc);
  driver.key(shift, false);
  EXPECT_TRUE(target.saw_click(esc));
}

TEST(X11KeyboardHook, HeldRightAltTogglesOnce) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  HookHarness h;
  h.capture.install_keyboard_hook(h.hook, {});
  h.hook.settle();
  // XTest sends no auto-repeat, so a held key is a run of presses and one release.
  for (int i = 0; i < 5; ++i) driver.key(ralt, true);
  driver.key(ralt, false);
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Recording; }));
  std::this_thread::sleep_for(200ms);
  h.runtime.shutdown();
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 1);
}

// What the global shortcuts report, in order.
struct Fired {
  std::mutex mutex;
  std::vector<std::string> seen;

  platform::ShortcutHandler handler() {
    return [this](const std::string& text, platform::ShortcutState state) {
      std::lock_guard lock(mutex);
      seen.push_back((state == platform::ShortcutState::Pressed ? "pressed " : "released ") + text);
    };
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex);
    return seen;
  }
  bool reached(std::size_t n) {
    return eventually([&] { return now().size() >= n; });
  }
};

// Whether another client may grab the key combination: nothing holds it.
bool free_to_grab(unsigned code, unsigned modifiers) {
  static bool refused;
  refused = false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = true;
    return 0;
  });
  XGrabKey(d, code, modifiers, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return !refused;
}

// The hook and the shortcuts over one connection and thread, in one run: each gets its own keys.
// The grabs of one connection never refuse each other, yet the hook's Escape leaves a shortcut's
// combination of Escape to the shortcut, and a shortcut cannot take a combination the hook holds.
TEST(X11Input, HookAndShortcutsShareOneConnection) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  const unsigned esc = driver.keycode(XK_Escape);
  const unsigned a = driver.keycode(XK_a);
  const unsigned k = driver.keycode(XK_k);
  HookHarness h;
  Fired fired;
  auto shortcuts = platform::make_x11_global_shortcuts(h.input);
  shortcuts->set_handler(fired.handler());
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+shift+k"));
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+escape"));
  h.capture.install_keyboard_hook(h.hook, {});
  h.hook.settle();

  ASSERT_TRUE(h.start_recording(driver, ralt));
  driver.chord({XK_Control_L}, esc);
  ASSERT_TRUE(fired.reached(2));
  EXPECT_EQ(fired.now(), (std::vector<std::string>{"pressed control+Escape", "released control+Escape"}));
  EXPECT_EQ(h.phase(), voice::VoicePhase::Recording);
  auto taken = shortcuts->register_shortcut("shift+escape");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "shortcut shift+escape is already taken by another program");
  driver.chord({XK_Control_L, XK_Shift_L}, k);
  ASSERT_TRUE(fired.reached(4));
  EXPECT_EQ(fired.now()[2], "pressed shift+control+KeyK");
  EXPECT_EQ(fired.now()[3], "released shift+control+KeyK");
  driver.click(esc);
  ASSERT_TRUE(eventually([&] { return h.phase() == voice::VoicePhase::Idle; }));
  EXPECT_EQ(h.session.voice_input_get_status().message, "录音已取消");
  driver.click(a);
  ASSERT_TRUE(target.saw_click(a));
  EXPECT_FALSE(target.saw_any(ralt));
  EXPECT_FALSE(target.saw_any(esc));
  EXPECT_FALSE(target.saw_any(k));
  target.clear();

  // Once the hook has let go of Escape, the shortcut's combination is still grabbed, plain Escape
  // is the window's, and the combination the hook held is free.
  ASSERT_TRUE(h.let_go());
  driver.chord({XK_Control_L}, esc);
  ASSERT_TRUE(fired.reached(6));
  EXPECT_EQ(fired.now()[5], "released control+Escape");
  driver.click(esc);
  EXPECT_TRUE(target.saw_click(esc));
  EXPECT_TRUE(shortcuts->register_shortcut("shift+escape"));
}

// Back ends leave a shared connection one at a time, with jobs of theirs still queued: the one
// left works on, and each gives back its grabs although the connection stays open.
TEST(X11Input, BackEndsLeaveASharedConnectionWithJobsQueued) {
  KeyLogWindow target;
  ASSERT_TRUE(target.ok());
  XTestDriver driver;
  const unsigned ralt = driver.right_alt();
  const unsigned esc = driver.keycode(XK_Escape);
  const unsigned k = driver.keycode(XK_k);
  Fired fired;
  auto input = std::make_shared<platform::X11Input>();
  auto hook = std::make_unique<platform::X11KeyboardHook>(input);
  auto shortcuts = platform::make_x11_global_shortcuts(input);
  shortcuts->set_handler(fired.handler());
  ASSERT_TRUE(hook->install([](const platform::HookKeyEvent&) { return platform::KeyVerdict::Swallow; }, {}));
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+shift+k"));

  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      (void)shortcuts->unregister_shortcut("ctrl+shift+k");
      (void)shortcuts->register_shortcut("ctrl+shift+k");
    }
  });
  for (int i = 0; i < 200; ++i) {
    hook->want_right_alt(i % 2 == 1);
    hook->want_escape(i % 2 == 1);
  }
  hook.reset();
  other.join();

  EXPECT_TRUE(shortcuts->is_registered("ctrl+shift+k"));
  driver.chord({XK_Control_L, XK_Shift_L}, k);
  ASSERT_TRUE(fired.reached(2));
  EXPECT_EQ(fired.now(), (std::vector<std::string>{"pressed shift+control+KeyK", "released shift+control+KeyK"}));
  driver.click(ralt);
  driver.click(esc);
  EXPECT_TRUE(target.saw_click(ralt));
  EXPECT_TRUE(target.saw_click(esc));
  EXPECT_FALSE(target.saw_any(k));

  shortcuts.reset();
  EXPECT_TRUE(free_to_grab(k, ControlMask | ShiftMask));
  EXPECT_TRUE(free_to_grab(ralt, 0));
  input.reset();
}

}  // namespace
}  // namespace kestrova
