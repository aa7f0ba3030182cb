// The X11 global-shortcut facility against the real X server of the desktop session, driven
// with synthesised key events (xdotool uses XTest).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11_global_shortcuts.hpp"
// After every other header: Xlib's macros (Status, None, Bool) would break them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace kestrova::platform {
namespace {

struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;

  ShortcutHandler handler() {
    return [this](const std::string& text, ShortcutState state) {
      std::lock_guard lock(mutex);
      seen.push_back((state == ShortcutState::Pressed ? "pressed " : "released ") + text);
      changed.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    return seen;
  }
};

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

TEST(X11GlobalShortcuts, ReportsPressAndReleaseOnceWhileHeld) {
  Reports reports;
  auto shortcuts = make_x11_global_shortcuts();
  shortcuts->set_handler(reports.handler());
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+shift+k"));
  EXPECT_TRUE(shortcuts->is_registered("shift+ctrl+k"));
  EXPECT_FALSE(shortcuts->register_shortcut("shift+ctrl+k")) << "the same shortcut twice";

  // Held for longer than the auto-repeat delay: still one press and one release.
  xdotool("keydown ctrl+shift+k");
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  xdotool("keyup ctrl+shift+k");
  reports.wait_for(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reports.wait_for(2), (std::vector<std::string>{"pressed shift+control+KeyK", "released shift+control+KeyK"}));

  ASSERT_TRUE(shortcuts->unregister_shortcut("ctrl+shift+k"));
  EXPECT_FALSE(shortcuts->is_registered("ctrl+shift+k"));
  xdotool("key ctrl+shift+k");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reports.wait_for(2).size(), 2u) << "no report after unregistering";
}

TEST(X11GlobalShortcuts, NamedKeysAndLockModifiers) {
  Reports reports;
  auto shortcuts = make_x11_global_shortcuts();
  shortcuts->set_handler(reports.handler());
  ASSERT_TRUE(shortcuts->register_shortcut("alt+f8"));
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+minus"));
  xdotool("key alt+F8");
  // With Num Lock on the grab still matches.
  xdotool("key Num_Lock");
  xdotool("key ctrl+minus");
  xdotool("key Num_Lock");
  EXPECT_EQ(reports.wait_for(4), (std::vector<std::string>{"pressed alt+F8", "released alt+F8", "pressed control+Minus",
                                                           "released control+Minus"}));
  shortcuts->unregister_all();
  EXPECT_FALSE(shortcuts->is_registered("alt+f8"));
}

TEST(X11GlobalShortcuts, RefusesTakenAndUnparsableShortcuts) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode j = XKeysymToKeycode(other, XK_j);
  XGrabKey(other, j, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto shortcuts = make_x11_global_shortcuts();
  auto taken = shortcuts->register_shortcut("ctrl+alt+j");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "shortcut ctrl+alt+j is already taken by another program");
  EXPECT_FALSE(shortcuts->is_registered("ctrl+alt+j"));
  for (const char* bad : {"", "ctrl+", "hyper+k", "ctrl+k+j"}) {
    auto r = shortcuts->register_shortcut(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid shortcut: ")) << r.error();
  }
  XCloseDisplay(other);
  // Free again once the other program lets go.
  EXPECT_TRUE(shortcuts->register_shortcut("ctrl+alt+j"));
}

}  // namespace
}  // namespace kestrova::platform
