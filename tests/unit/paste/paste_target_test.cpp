#include "paste/paste_target.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_desktop.hpp"
#include "platform/desktop.hpp"

namespace kestrova::paste {
namespace {

using fakes::FakeDesktop;

constexpr platform::WindowHandle EXTERNAL = 10, OTHER = 11, OWN = 20, SHELL = 30, VANISHING = 40, GONE = 50;
// Another program's window that is minimised once the state before the capture is reached.
constexpr platform::WindowHandle MINIMIZED = 60;

struct Case {
  const char* name;
  bool refresh;
  platform::WindowHandle foreground;
  platform::WindowHandle saved_before, last_before;
  platform::WindowHandle saved_after, last_after;
  const char* source;
  platform::WindowHandle record_window;
  const char* kind;
  const char* strategy;
  bool success;
  const char* reason;
};

// Names the case in test listings instead of a byte dump of the whole record.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"save: nothing in front", false, 0, OTHER, OTHER, 0, 0, "none", 0, "missing", "clipboard-only", false,
     "no-target"},
    {"save: foreground handle is no window", false, GONE, OTHER, OTHER, 0, 0, "none", 0, "missing",
     "clipboard-only", false, "no-target"},
    {"save: vanished between the checks", false, VANISHING, OTHER, OTHER, 0, 0, "initial-foreground", VANISHING,
     "invalid", "clipboard-only", false, "target-cleared"},
    {"save: own window", false, OWN, OTHER, OTHER, 0, 0, "initial-foreground", OWN, "own-window", "clipboard-only",
     false, "target-cleared"},
    {"save: desktop shell", false, SHELL, OTHER, OTHER, 0, 0, "initial-foreground", SHELL, "desktop-shell",
     "clipboard-only", false, "target-cleared"},
    {"save: external window", false, EXTERNAL, 0, 0, EXTERNAL, EXTERNAL, "initial-foreground", EXTERNAL,
     "external-window", "hvtool-voice-target", true, "target-saved"},
    {"refresh: nothing in front restores the last window", true, 0, 0, OTHER, OTHER, OTHER, "last-foreground", OTHER,
     "external-window", "hvtool-voice-target", true, "target-restored"},
    {"refresh: nothing in front, last window closed", true, 0, GONE, GONE, GONE, GONE, "none", 0, "missing",
     "clipboard-only", false, "no-target"},
    {"refresh: vanished between the checks keeps the target", true, VANISHING, OTHER, OTHER, OTHER, OTHER,
     "recording-end-foreground", VANISHING, "invalid", "hvtool-voice-target", true, "keep-existing-target"},
    {"refresh: own window keeps the target", true, OWN, OTHER, EXTERNAL, OTHER, EXTERNAL, "recording-end-foreground",
     OWN, "own-window", "hvtool-voice-target", true, "keep-existing-target"},
    {"refresh: desktop shell clears both", true, SHELL, OTHER, OTHER, 0, 0, "recording-end-foreground", SHELL,
     "desktop-shell", "clipboard-only", false, "target-cleared"},
    {"refresh: external window replaces both", true, EXTERNAL, OTHER, OTHER, EXTERNAL, EXTERNAL,
     "recording-end-foreground", EXTERNAL, "external-window", "hvtool-voice-target", true, "target-saved"},
    {"save: minimised window", false, MINIMIZED, OTHER, OTHER, 0, 0, "initial-foreground", MINIMIZED,
     "external-window", "clipboard-only", false, "target-cleared"},
    {"refresh: minimised window clears both", true, MINIMIZED, OTHER, OTHER, 0, 0, "recording-end-foreground",
     MINIMIZED, "external-window", "clipboard-only", false, "target-cleared"},
    {"refresh: nothing in front, last window minimised", true, 0, MINIMIZED, MINIMIZED, MINIMIZED, MINIMIZED, "none",
     0, "missing", "clipboard-only", false, "no-target"},
};

class CaptureTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureTest, DecidesAndRecords) {
  const Case& c = GetParam();
  fakes::FakeClock clock;
  FakeDesktop desktop(&clock);
  desktop.add_window(EXTERNAL, {.pid = 300, .class_name = "Notepad", .title = "abc"});
  desktop.add_window(OTHER, {.pid = 301, .class_name = "Editor", .title = "doc"});
  desktop.add_window(OWN, {.pid = FakeDesktop::OWN_PID, .class_name = "kestrova", .title = "Kestrova"});
  desktop.add_window(SHELL, {.pid = 302, .class_name = "Progman", .title = "Program Manager", .shell = true});
  desktop.add_window(VANISHING, {.pid = 303, .class_name = "Dialog", .title = "closing"});
  desktop.add_window(MINIMIZED, {.pid = 305, .class_name = "Editor", .title = "minimised"});
  PasteDiagnostics diagnostics(desktop, clock);
  PasteTargets targets(desktop, diagnostics);

  // Reach the state before the capture through a save (the only way LAST_FOREGROUND is set).
  if (c.last_before != 0) {
    desktop.add_window(GONE, {.pid = 304});
    desktop.set_foreground_window(c.last_before);
    targets.capture_paste_target(false);
    desktop.remove_window(GONE);
  }
  targets.set_saved_target(c.saved_before);
  ASSERT_EQ(targets.last_foreground(), c.last_before);
  desktop.set_minimized(MINIMIZED, true);
  std::size_t before = diagnostics.snapshot_paste_diagnostics().size();

  // The vanishing window is gone right after the first check that found it.
  desktop.on_query = [&](std::string_view q, platform::WindowHandle w) {
    if (q == "is_window" && w == VANISHING)
      desktop.on_query = [&](std::string_view, platform::WindowHandle) { desktop.remove_window(VANISHING); };
  };
  desktop.set_foreground_window(c.foreground);
  targets.capture_paste_target(c.refresh);
  desktop.on_query = nullptr;

  EXPECT_EQ(targets.saved_target(), c.saved_after);
  EXPECT_EQ(targets.last_foreground(), c.last_after);
  auto records = diagnostics.snapshot_paste_diagnostics();
  ASSERT_EQ(records.size(), before + 1);
  const auto& r = records.back();
  EXPECT_EQ(r.event, c.refresh ? "refresh-target" : "save-target");
  EXPECT_EQ(r.targetSource, c.source);
  EXPECT_EQ(r.targetKind, c.kind);
  EXPECT_EQ(r.className.has_value(), c.record_window != 0 && desktop.is_window(c.record_window));
  EXPECT_EQ(r.pasteStrategy, c.strategy);
  EXPECT_EQ(r.success, c.success);
  EXPECT_EQ(r.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Paste, CaptureTest, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

TEST(PasteTarget, ValidityRules) {
  FakeDesktop desktop;
  desktop.add_window(EXTERNAL, {.pid = 300});
  desktop.add_window(OWN, {.pid = FakeDesktop::OWN_PID});
  desktop.add_window(SHELL, {.pid = 302, .shell = true});
  desktop.add_window(OTHER, {.pid = 0});  // process id unreadable: another program's window
  desktop.add_window(MINIMIZED, {.pid = 305, .minimized = true});
  EXPECT_TRUE(is_valid_paste_target(desktop, EXTERNAL));
  EXPECT_TRUE(is_valid_paste_target(desktop, OTHER));
  EXPECT_FALSE(is_valid_paste_target(desktop, OWN));
  EXPECT_FALSE(is_valid_paste_target(desktop, SHELL));
  EXPECT_FALSE(is_valid_paste_target(desktop, MINIMIZED));
  EXPECT_FALSE(is_valid_paste_target(desktop, GONE));
  EXPECT_FALSE(is_valid_paste_target(desktop, 0));
}

TEST(PasteTarget, WindowsShellClassNames) {
  for (const char* name : {"Progman", "WorkerW", "  SHELL_TRAYWND  ", "SHELLDLL_DefView", "SysListView32", "\tprogman\n"})
    EXPECT_TRUE(platform::is_windows_desktop_shell_class(name)) << name;
  for (const char* name : {"shell_traywnd2", "", "Notepad", "progman x", "Progmän"})
    EXPECT_FALSE(platform::is_windows_desktop_shell_class(name)) << name;
}

TEST(PasteTarget, TerminalPasteKeysByWindowClass) {
  using platform::PasteKeys;
  struct Case {
    const char* instance;
    const char* class_name;
    PasteKeys keys;
  };
  const Case cases[] = {
      {"xterm", "XTerm", PasteKeys::ShiftInsert},
      {"uxterm", "UXTerm", PasteKeys::ShiftInsert},
      {"urxvt", "URxvt", PasteKeys::ShiftInsert},
      {"lxterminal", "Lxterminal", PasteKeys::CtrlShiftV},
      {"gnome-terminal-server", "Gnome-terminal", PasteKeys::CtrlShiftV},
      {"konsole", "konsole", PasteKeys::CtrlShiftV},
      {"xfce4-terminal", "Xfce4-terminal", PasteKeys::CtrlShiftV},
      {"kitty", "kitty", PasteKeys::CtrlShiftV},
      {"Alacritty", "Alacritty", PasteKeys::CtrlShiftV},
      {"terminator", "Terminator", PasteKeys::CtrlShiftV},
      {"tilix", "Tilix", PasteKeys::CtrlShiftV},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKeys::CtrlShiftV},
      {"st-256color", "st-256color", PasteKeys::CtrlShiftV},
      // A renamed instance (xterm -name work) keeps its class; the class decides over the instance.
      {"work", "XTerm", PasteKeys::ShiftInsert},
      {"xterm", "Gnome-terminal", PasteKeys::CtrlShiftV},
      // An unknown class leaves the instance to decide.
      {"kitty", "", PasteKeys::CtrlShiftV},
      {"gedit", "Gedit", PasteKeys::CtrlV},
      {"Kestrova-paste-target", "Kestrova-paste-target", PasteKeys::CtrlV},
      {"", "", PasteKeys::CtrlV},
      {"xterm2", "XTerm ", PasteKeys::CtrlV},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::x11_paste_keys(c.instance, c.class_name), c.keys) << c.instance << " / " << c.class_name;
}

}  // namespace
}  // namespace kestrova::paste
