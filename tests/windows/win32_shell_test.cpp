// The page-less Win32 shell: window styles by kind, showing without taking the focus, close
// requests, and the main loop with calls marshalled onto it and its end.
#include "platform/windows/win32_shell.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using platform::WindowKind;
using platform::WindowSpec;
using win32_test::pump;

namespace {
WindowSpec spec(const char* label, WindowKind kind, double w, double h) {
  WindowSpec s;
  s.label = label;
  s.title = "Kestrova";
  s.width = w;
  s.height = h;
  s.kind = kind;
  return s;
}
HWND hwnd(const platform::Win32Shell& shell, const char* label) {
  return reinterpret_cast<HWND>(shell.native_window(label));
}
}  // namespace

TEST(Win32Shell, WindowsGetTheStylesOfTheirKind) {
  auto owned = platform::make_win32_shell();
  platform::Win32Shell& shell = *owned;
  auto settings = spec("settings", WindowKind::Normal, 420, 640);
  settings.centered = true;
  auto indicator = spec("indicator", WindowKind::Overlay, 300, 56);
  indicator.ignore_cursor_events = true;
  auto menu = spec("tray-menu", WindowKind::Menu, 180, 96);
  menu.hide_on_close = true;
  for (const auto& s : {settings, indicator, menu}) ASSERT_TRUE(shell.create_window(s)) << s.label;
  EXPECT_EQ(*shell.create_window(menu), shell.window("tray-menu"));  // a label exists once

  struct Expect {
    const char* label;
    int w, h;
    bool topmost, noactivate, transparent;
  };
  const double scale = shell.window("settings")->scale_factor();
  for (const Expect& e : {Expect{"settings", 420, 640, false, false, false}, Expect{"indicator", 300, 56, true, true, true},
                          Expect{"tray-menu", 180, 96, true, false, false}}) {
    HWND h = hwnd(shell, e.label);
    ASSERT_TRUE(h) << e.label;
    const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE), ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP) << e.label;
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME)) << e.label << ": frameless, not resizable";
    EXPECT_FALSE(IsWindowVisible(h)) << e.label << ": hidden at creation";
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW) << e.label << ": not in the taskbar";
    EXPECT_TRUE(ex & WS_EX_LAYERED) << e.label;
    EXPECT_EQ((ex & WS_EX_TOPMOST) != 0, e.topmost) << e.label;
    EXPECT_EQ((ex & WS_EX_NOACTIVATE) != 0, e.noactivate) << e.label;
    EXPECT_EQ((ex & WS_EX_TRANSPARENT) != 0, e.transparent) << e.label;
    RECT r{};
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, static_cast<int>(e.w * scale + 0.5)) << e.label;
    EXPECT_EQ(r.bottom - r.top, static_cast<int>(e.h * scale + 0.5)) << e.label;
  }
  // Centred in the work area.
  RECT work{}, r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(hwnd(shell, "settings"), &r);
  EXPECT_NEAR((r.left + r.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
  EXPECT_NEAR((r.top + r.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);

  auto* overlay = shell.window("indicator");
  overlay->set_ignore_cursor_events(false);
  EXPECT_FALSE(GetWindowLongPtrW(hwnd(shell, "indicator"), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  overlay->set_ignore_cursor_events(true);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd(shell, "indicator"), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  overlay->set_position({40, 50});
  EXPECT_EQ(overlay->outer_position()->x, 40);
  EXPECT_EQ(overlay->outer_position()->y, 50);
  ASSERT_TRUE(overlay->primary_monitor());
  EXPECT_GT(overlay->primary_monitor()->work_area.width, 0);
  EXPECT_FALSE(overlay->available_monitors().empty());
}

TEST(Win32Shell, TheOverlayShowsWithoutTakingTheFocusAndCloseRequestsFollowTheSpec) {
  auto owned = platform::make_win32_shell();
  platform::Win32Shell& shell = *owned;
  ASSERT_TRUE(shell.create_window(spec("settings", WindowKind::Normal, 300, 200)));
  ASSERT_TRUE(shell.create_window(spec("indicator", WindowKind::Overlay, 200, 40)));
  auto menu = spec("tray-menu", WindowKind::Menu, 150, 80);
  menu.hide_on_close = true;
  ASSERT_TRUE(shell.create_window(menu));
  std::atomic<int> focus_changes{0};
  shell.window("settings")->set_focus_listener([&](bool focused) { focus_changes += focused ? 1 : 0; });

  shell.window("settings")->show();
  pump(200);
  EXPECT_TRUE(shell.window("settings")->is_visible());
  EXPECT_EQ(GetForegroundWindow(), hwnd(shell, "settings"));
  EXPECT_GE(focus_changes.load(), 1);
  shell.window("indicator")->show_inactive();
  pump(200);
  EXPECT_TRUE(shell.window("indicator")->is_visible());
  EXPECT_EQ(GetForegroundWindow(), hwnd(shell, "settings"));

  shell.window("tray-menu")->show();
  pump(100);
  SendMessageW(hwnd(shell, "tray-menu"), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd(shell, "tray-menu")));
  EXPECT_FALSE(shell.window("tray-menu")->is_visible());
  shell.window("indicator")->hide();
  EXPECT_FALSE(shell.window("indicator")->is_visible());
}

TEST(Win32Shell, WorkersReachTheMainLoopUntilItEnds) {
  auto owned = platform::make_win32_shell();
  platform::Win32Shell& shell = *owned;
  ASSERT_TRUE(shell.create_window(spec("indicator", WindowKind::Overlay, 200, 40)));
  std::atomic<bool> ran_on_main{false}, ran_after_quit{false};
  std::thread worker([&] {
    EXPECT_FALSE(shell.on_main_thread());
    shell.run_on_main([&] { ran_on_main = shell.on_main_thread(); });
    shell.window("indicator")->show_inactive();  // a window call from a worker waits for the loop
    EXPECT_TRUE(shell.window("indicator")->is_visible());
    shell.quit(3);
    shell.run_on_main([&] { ran_after_quit = true; });
  });
  EXPECT_EQ(shell.run(), 3);
  worker.join();
  EXPECT_TRUE(ran_on_main);
  EXPECT_FALSE(ran_after_quit);
  EXPECT_FALSE(IsWindowVisible(hwnd(shell, "indicator")));  // the end hides every window
}

TEST(Win32Shell, EventsReachOnlyThePagesThatListenToThem) {
  auto owned = platform::make_win32_shell({.routes = app::windows_listening_to});
  platform::Win32Shell& shell = *owned;
  std::vector<std::pair<std::string, std::string>> seen;
  shell.set_event_listener([&](std::string_view label, std::string_view event, const json::OrderedJson&) {
    seen.emplace_back(label, event);
  });
  json::OrderedJson status = {{"phase", "pasted"}, {"rawText", "秘密"}, {"finalText", "秘密"}};
  shell.emit("indicator-status", status);
  shell.emit("audio-preferences-changed", json::OrderedJson::object());
  shell.emit("audio-input-device-missing", nullptr);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"settings", "indicator-status"}, {"indicator", "indicator-status"}, {"indicator", "audio-preferences-changed"}};
  EXPECT_EQ(seen, expected);
}
