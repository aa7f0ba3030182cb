#include "tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/command_table.hpp"
#include "fakes/fake_window.hpp"
#include "tray/tray_command_rows.hpp"

namespace kestrova::tray {
namespace {

using platform::MonitorInfo;
using Calls = std::vector<std::string>;

MonitorInfo monitor(int x, int y, int w, int h, double scale = 1.0) { return {{x, y, w, h}, scale}; }

TEST(TrayMenuPosition, NearTheIconCentre) {
  const auto primary = monitor(0, 0, 1920, 1040);
  const auto left_screen = monitor(-1280, 0, 1280, 1024);
  struct Case {
    const char* name;
    double x, y;
    std::vector<MonitorInfo> monitors;
    std::optional<MonitorInfo> primary;
    int px, py;
  };
  const Case cases[] = {
      {"icon below every work area", 1800.4, 1060.6, {primary}, primary, 1800, 982},
      // Shifted left to end at the right edge of the monitor it was placed on.
      {"icon inside a non-primary work area", -30.0, 500.0, {primary, left_screen}, primary, -100, 1024 - 58},
      {"right and bottom edges count as inside", 0.0, 1024.0, {left_screen, primary}, std::nullopt, -100, 1024 - 58},
      {"first matching monitor wins", 10.0, 10.0, {monitor(0, 0, 100, 100), primary}, primary, 0, 42},
      // Narrower and lower than the menu: its left and top edges stay inside.
      {"work area lower than the menu", 5.0, 5.0, {monitor(0, 100, 50, 40), monitor(0, 0, 10, 10)}, primary, 0, 0},
      {"short work area keeps its top", 5.0, 120.0, {monitor(0, 100, 50, 40)}, primary, 0, 100},
      {"tray at the right end of a bottom panel", 1264.0, 784.0, {}, monitor(0, 0, 1280, 768), 1180, 710},
      {"just fits at the right edge", 1180.0, 784.0, {}, monitor(0, 0, 1280, 768), 1180, 710},
      {"scale 2: twice the size stays inside", 2528.0, 1568.0, {}, monitor(0, 0, 2560, 1536, 2.0), 2360, 1420},
      {"scale 2 near the left edge", 20.0, 1568.0, {}, monitor(0, 0, 2560, 1536, 2.0), 20, 1420},
      {"icon left of the work area (a panel on the left)", 20.0, 400.0, {}, monitor(64, 0, 1216, 800), 64, 742},
      {"right monitor of two", 2550.0, 1000.0, {primary, monitor(1920, 0, 640, 1040)}, primary, 2460, 982},
      {"no monitor at all", 1800.4, 1060.6, {}, std::nullopt, 1800, 1003},
      {"no monitor, rounded after subtracting", 10.0, 100.5, {}, std::nullopt, 10, 43},
      {"not a number", std::nan(""), std::nan(""), {}, std::nullopt, 0, 0},
      {"huge", 1e12, -1e12, {}, std::nullopt, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
  };
  for (const auto& c : cases) {
    auto p = tray_menu_position(c.x, c.y, c.monitors, c.primary);
    EXPECT_EQ(p.x, c.px) << c.name;
    EXPECT_EQ(p.y, c.py) << c.name;
  }
}

struct TrayMenuTest : ::testing::Test {
  fakes::FakeWindow window{"tray-menu"};
  TrayMenu menu;
  void SetUp() override {
    window.set_primary_monitor(monitor(0, 0, 1920, 1040));
    ASSERT_TRUE(menu.create_tray_menu_window([this] { return Result<platform::Window*>(&window); }));
  }
};

TEST_F(TrayMenuTest, CreatedHiddenAndUnplacedOnce) {
  EXPECT_TRUE(window.calls().empty());
  EXPECT_FALSE(window.is_visible());
  int builds = 0;
  ASSERT_TRUE(menu.create_tray_menu_window([&] {
    ++builds;
    return Result<platform::Window*>(&window);
  }));
  EXPECT_EQ(builds, 0);
}

TEST_F(TrayMenuTest, ShowingAgainMovesAndFocusesAgain) {
  ASSERT_TRUE(menu.show_tray_menu_at(1800.4, 1060.6));
  ASSERT_TRUE(menu.show_tray_menu_at(1700.0, 1060.0));
  EXPECT_EQ(window.calls(), (Calls{"position 1800,982", "show", "focus", "position 1700,982", "show", "focus"}));
  EXPECT_TRUE(window.is_visible());
}

TEST_F(TrayMenuTest, LosingTheFocusHidesIt) {
  ASSERT_TRUE(menu.show_tray_menu_at(100, 100));
  window.clear();
  window.report_focus(true);
  EXPECT_TRUE(window.calls().empty());
  window.report_focus(false);
  EXPECT_EQ(window.calls(), (Calls{"hide"}));
  EXPECT_FALSE(window.is_visible());
}

TEST(TrayMenuMissing, ShowFailsHideSucceeds) {
  TrayMenu menu;
  auto r = menu.show_tray_menu_at(1, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tray menu window is missing");
  EXPECT_TRUE(menu.hide_tray_menu_window());
  auto built = menu.create_tray_menu_window([] { return Result<platform::Window*>(fail("cannot build")); });
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "cannot build");
}

TEST_F(TrayMenuTest, CommandRows) {
  CommandTable table;
  int quits = 0;
  add_tray_commands(table, menu, [&] { ++quits; });
  ASSERT_TRUE(menu.show_tray_menu_at(100, 100));
  window.clear();

  const auto* hide = table.find("hide_tray_menu_window");
  ASSERT_NE(hide, nullptr);
  EXPECT_EQ(hide->runs, Runs::Main);
  auto r = hide->body(json::Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(window.calls(), (Calls{"hide"}));

  const auto* quit = table.find("tray_menu_quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->runs, Runs::Main);
  auto q = quit->body(json::Json::object());
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->is_null());
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace kestrova::tray
