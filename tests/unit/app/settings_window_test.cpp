#include "app/settings_window.hpp"

#include <gtest/gtest.h>

#include "common/command_table.hpp"
#include "fakes/fake_shell.hpp"

namespace kestrova::app {
namespace {

using Calls = std::vector<std::string>;

struct SettingsWindowTest : ::testing::Test {
  fakes::FakeShell shell;
  fakes::FakeWindow* window = nullptr;
  void SetUp() override { window = static_cast<fakes::FakeWindow*>(*shell.create_window(settings_window_spec())); }
};

TEST(SettingsWindowHeight, RoundsUpClampsAndAddsTheFrame) {
  const std::pair<double, double> cases[] = {{0, 152},     {-40, 152},   {149.2, 152}, {150, 152},  {300, 302},
                                             {300.4, 303}, {559.5, 562}, {560, 562},   {560.1, 562}, {5000, 562}};
  for (auto [content, window] : cases) EXPECT_EQ(settings_window_height(content), window) << content;
  EXPECT_EQ(settings_window_height(std::nan("")), 152);
}

TEST_F(SettingsWindowTest, ResizeCommandSetsTheLogicalSize) {
  CommandTable table;
  add_settings_window_commands(table, shell, [] { return Status{}; });
  const auto* row = table.find("resize_settings_window");
  ASSERT_NE(row, nullptr);
  auto args = read_command_args(*row, json::Json{{"height", 300.4}});
  ASSERT_TRUE(args);
  ASSERT_TRUE(row->body(*args));
  EXPECT_EQ(window->calls(), (Calls{"size 354x303"}));
  auto text = read_command_args(*row, json::Json{{"height", "300"}});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("invalid args `height` for command `resize_settings_window`: ")) << text.error();
}

TEST_F(SettingsWindowTest, ShowBringsItUpEvenWhenVisible) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(show_settings_window(shell));
  EXPECT_EQ(window->calls(), (Calls{"show", "unminimize", "focus", "show", "unminimize", "focus"}));
}

TEST_F(SettingsWindowTest, ToggleShowsThenHides) {
  ASSERT_TRUE(toggle_settings_window(shell));
  EXPECT_TRUE(window->is_visible());
  ASSERT_TRUE(toggle_settings_window(shell));
  EXPECT_FALSE(window->is_visible());
  EXPECT_EQ(window->calls(), (Calls{"show", "unminimize", "focus", "hide"}));
}

TEST_F(SettingsWindowTest, OpenFromTrayMenuHidesTheMenuFirst) {
  Calls order;
  auto hide_menu = [&] {
    order.push_back("hide menu, settings calls " + std::to_string(window->calls().size()));
    return Status{};
  };
  ASSERT_TRUE(tray_menu_open_settings(shell, hide_menu));
  EXPECT_EQ(order, (Calls{"hide menu, settings calls 0"}));
  EXPECT_TRUE(window->is_visible());

  window->clear();
  auto r = tray_menu_open_settings(shell, [] { return Status(fail("hide failed")); });
  EXPECT_EQ(r.error(), "hide failed");
  EXPECT_TRUE(window->calls().empty());
}

TEST_F(SettingsWindowTest, SetupRequiredShowsTheWindowBeforeTheEvent) {
  ASSERT_TRUE(emit_setup_required(shell, "请填写 API Key"));
  EXPECT_TRUE(window->is_visible());
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].name, "setup-required");
  EXPECT_EQ(events[0].payload, json::OrderedJson("请填写 API Key"));  // the text itself, not an object
}

TEST(SettingsWindowMissing, EveryOperationReportsIt) {
  fakes::FakeShell shell;
  const std::string missing = "settings window is missing";
  EXPECT_EQ(show_settings_window(shell).error(), missing);
  EXPECT_EQ(toggle_settings_window(shell).error(), missing);
  EXPECT_EQ(resize_settings_window(shell, 300).error(), missing);
  EXPECT_EQ(dismiss_settings_window(shell).error(), missing);
  EXPECT_EQ(tray_menu_open_settings(shell, [] { return Status{}; }).error(), missing);
  EXPECT_TRUE(shell.events().empty());
  // The reason still reaches the page when the window cannot be shown.
  EXPECT_EQ(emit_setup_required(shell, "x").error(), missing);
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "setup-required");
  EXPECT_EQ(events[0].payload, json::OrderedJson("x"));
}

TEST(SettingsWindowSpec, HiddenCentredCardThatSurvivesClosing) {
  auto s = settings_window_spec();
  EXPECT_EQ(s.label, "settings");
  EXPECT_EQ(s.page, "index.html");
  EXPECT_EQ(s.title, "Kestrova");
  EXPECT_EQ(s.width, 354);
  EXPECT_EQ(s.height, 158);
  EXPECT_TRUE(s.centered);
  EXPECT_TRUE(s.hide_on_close);
}

}  // namespace
}  // namespace kestrova::app
