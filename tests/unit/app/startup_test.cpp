#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::app {
namespace {

using Calls = std::vector<std::string>;

struct Recorder {
  Calls calls;
  std::string fail_at;
  bool hidden = false;

  std::function<Status()> step(std::string name) {
    return [this, name] {
      calls.push_back(name);
      if (name == fail_at) return Status(fail(name + " failed"));
      return Status{};
    };
  }
  SetupSteps steps() {
    SetupSteps s;
    s.create_indicator_window = step("indicator");
    s.create_tray_menu_window = step("tray-menu");
    s.create_tray_icon = step("tray icon");
    s.install_keyboard_hook = [this] { calls.push_back("hook"); };
    s.register_saved_hotkey = step("hotkey");
    s.get_startup_hidden_panel = [this] {
      calls.push_back("hidden?");
      return hidden;
    };
    s.show_settings_window = step("show settings");
    return s;
  }
};

TEST(SetupApp, RunsTheStepsInOrder) {
  Recorder r;
  ASSERT_TRUE(setup_app(r.steps()));
  EXPECT_EQ(r.calls, (Calls{"indicator", "tray-menu", "tray icon", "hook", "hotkey", "hidden?", "show settings"}));
}

TEST(SetupApp, HiddenStartLeavesTheSettingsWindowAlone) {
  Recorder r;
  r.hidden = true;
  ASSERT_TRUE(setup_app(r.steps()));
  EXPECT_EQ(r.calls.back(), "hidden?");
}

TEST(SetupApp, ACreationFailureStopsEverythingAfterIt) {
  const std::pair<std::string, Calls> cases[] = {
      {"indicator", {"indicator"}},
      {"tray-menu", {"indicator", "tray-menu"}},
      {"tray icon", {"indicator", "tray-menu", "tray icon"}},
  };
  for (const auto& [failing, expected] : cases) {
    Recorder r;
    r.fail_at = failing;
    auto result = setup_app(r.steps());
    ASSERT_FALSE(result) << failing;
    EXPECT_EQ(result.error(), failing + " failed");
    EXPECT_EQ(r.calls, expected) << failing;
  }
}

TEST(SetupApp, HotkeyAndShowErrorsAreIgnored) {
  for (std::string failing : {"hotkey", "show settings"}) {
    Recorder r;
    r.fail_at = failing;
    EXPECT_TRUE(setup_app(r.steps())) << failing;
    EXPECT_EQ(r.calls.size(), 7u);
  }
}

TEST(SetupApp, ModulesNotBuiltInAreSkipped) {
  Recorder r;
  auto s = r.steps();
  s.create_tray_icon = nullptr;
  s.install_keyboard_hook = nullptr;
  s.register_saved_hotkey = nullptr;
  ASSERT_TRUE(setup_app(s));
  EXPECT_EQ(r.calls, (Calls{"indicator", "tray-menu", "hidden?", "show settings"}));
}

TEST(GlobalShortcut, OnlyTheReleaseIsHandedOn) {
  Calls handed;
  auto handler = [&](const std::string& text) { handed.push_back(text); };
  on_global_shortcut("shift+control+Space", platform::ShortcutState::Pressed, handler);
  EXPECT_TRUE(handed.empty());
  on_global_shortcut("shift+control+Space", platform::ShortcutState::Released, handler);
  EXPECT_EQ(handed, (Calls{"shift+control+Space"}));
}

}  // namespace
}  // namespace kestrova::app
