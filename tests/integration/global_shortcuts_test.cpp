// The X11 global-shortcut facility against the real X server of the desktop session, driven
// with synthesised key events (xdotool uses XTest).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_environment.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "voice/hotkey.hpp"
// After every other header: Xlib's macros (Status, None, Bool) would break them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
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

// What the settings page records for punctuation keys is what the facility registers, what fires
// when pressed, and what the hotkey logic takes for its own.
TEST(X11GlobalShortcuts, PunctuationHotkeysAsThePageRecordsThem) {
  Reports reports;
  auto shortcuts = make_x11_global_shortcuts();
  shortcuts->set_handler(reports.handler());
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("LOCALAPPDATA", dir.path().string());
  voice::Hotkeys hotkeys(env, {[&](std::string_view t) { return shortcuts->register_shortcut(t); },
                               [&](std::string_view t) { (void)shortcuts->unregister_shortcut(t); }});
  struct Case {
    const char* recorded;  // the page's text for the key press
    const char* typed;     // the same keys for xdotool
    const char* reported;
  };
  const Case cases[] = {
      {"ctrl+,", "ctrl+comma", "control+Comma"},
      {"ctrl+.", "ctrl+period", "control+Period"},
      {"alt+=", "alt+equal", "alt+Equal"},
      {"ctrl+/", "ctrl+slash", "control+Slash"},
      {"ctrl+shift+=", "ctrl+shift+equal", "shift+control+Equal"},
      {"ctrl+;", "ctrl+semicolon", "control+Semicolon"},
      {"ctrl+[", "ctrl+bracketleft", "control+BracketLeft"},
      {"ctrl+\\", "ctrl+backslash", "control+Backslash"},
      {"ctrl+`", "ctrl+grave", "control+Backquote"},
      {"alt+'", "alt+apostrophe", "alt+Quote"},
      {"ctrl+plus", "ctrl+KP_Add", "control+NumpadAdd"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    EXPECT_FALSE(hotkeys.test_hotkey_conflict(c.recorded)) << c.recorded;
    auto set = hotkeys.set_hotkey(c.recorded);
    ASSERT_TRUE(set) << c.recorded << ": " << set.error();
    EXPECT_EQ(*set, c.recorded);
    // Our own registration is not a conflict either.
    EXPECT_FALSE(hotkeys.test_hotkey_conflict(c.recorded)) << c.recorded;
    xdotool(std::string("key ") + c.typed);
    seen += 2;
    auto got = reports.wait_for(seen);
    ASSERT_EQ(got.size(), seen) << c.recorded << " did not fire";
    EXPECT_EQ(got[seen - 1], std::string("released ") + c.reported);
    EXPECT_TRUE(voice::same_hotkey(c.reported, *hotkeys.get_hotkey())) << c.reported;
  }
  // The previous one is unregistered when the next is set: one grab at a time.
  EXPECT_TRUE(shortcuts->is_registered("ctrl+plus"));
  EXPECT_FALSE(shortcuts->is_registered("ctrl+,"));
}

// A hotkey file written by an earlier version names punctuation keys by word.
TEST(X11GlobalShortcuts, OlderHotkeyFilesStillRegister) {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("LOCALAPPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "Kestrova");
  std::ofstream(dir.path() / "Kestrova" / "hotkey.json") << "{\n  \"hotkey\": \"ctrl+comma\"\n}";
  Reports reports;
  auto shortcuts = make_x11_global_shortcuts();
  shortcuts->set_handler(reports.handler());
  voice::Hotkeys hotkeys(env, {[&](std::string_view t) { return shortcuts->register_shortcut(t); },
                               [&](std::string_view t) { (void)shortcuts->unregister_shortcut(t); }});
  ASSERT_TRUE(hotkeys.register_saved_hotkey());
  xdotool("key ctrl+comma");
  EXPECT_EQ(reports.wait_for(2), (std::vector<std::string>{"pressed control+Comma", "released control+Comma"}));
  EXPECT_TRUE(voice::same_hotkey("control+Comma", *hotkeys.get_hotkey()));
  EXPECT_FALSE(hotkeys.test_hotkey_conflict("ctrl+,"));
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

// Another program, a process of its own with its own X connection, that holds ctrl+alt+k until it
// is told to go.
class OtherProgramHolding {
 public:
  OtherProgramHolding() {
    int ready[2], quit[2];
    if (pipe(ready) != 0 || pipe(quit) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(quit[1]);
      Display* d = XOpenDisplay(nullptr);
      char ok = 0;
      if (d) {
        XGrabKey(d, XKeysymToKeycode(d, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(d, False);
        ok = 1;
      }
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(quit[0], &c, 1);  // returns when the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(quit[0]);
    quit_ = quit[1];
    char ok = 0;
    holding_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~OtherProgramHolding() { let_go(); }
  bool holding() const { return holding_; }
  void let_go() {
    if (quit_ >= 0) close(quit_);
    quit_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int quit_ = -1;
  bool holding_ = false;
};

// A shortcut that another X client has grabbed (the server answers BadAccess) is a conflict: the
// test says taken, setting it fails and keeps the current hotkey, and once the other program has
// gone it is free.
TEST(X11GlobalShortcuts, AShortcutAnotherProgramHoldsIsAConflict) {
  OtherProgramHolding other;  // before any thread of ours exists
  ASSERT_TRUE(other.holding());
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("LOCALAPPDATA", dir.path().string());
  auto shortcuts = make_x11_global_shortcuts();
  voice::Hotkeys hotkeys(env, {[&](std::string_view t) { return shortcuts->register_shortcut(t); },
                               [&](std::string_view t) { (void)shortcuts->unregister_shortcut(t); }});
  ASSERT_TRUE(hotkeys.set_hotkey("ctrl+alt+l"));

  EXPECT_TRUE(hotkeys.test_hotkey_conflict("ctrl+alt+k"));
  auto set = hotkeys.set_hotkey("ctrl+alt+k");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "failed to register hotkey: shortcut ctrl+alt+k is already taken by another program");
  EXPECT_EQ(*hotkeys.get_hotkey(), "ctrl+alt+l");
  EXPECT_TRUE(shortcuts->is_registered("ctrl+alt+l"));
  EXPECT_FALSE(shortcuts->is_registered("ctrl+alt+k"));

  other.let_go();
  EXPECT_FALSE(hotkeys.test_hotkey_conflict("ctrl+alt+k"));
  EXPECT_TRUE(hotkeys.set_hotkey("ctrl+alt+k"));
}

}  // namespace
}  // namespace kestrova::platform
