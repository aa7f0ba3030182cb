#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "settings/settings_command_rows.hpp"
#include "fakes/settings_fixture.hpp"

using namespace kestrova;

namespace {
struct Dispatch {
  fakes::SettingsFixture f;
  CommandTable table;
  Runtime runtime{2, 2};
  Dispatch() {
    settings::add_settings_commands(table, f.settings, f.keys, f.readiness);
    table.add({"slow_task", Runs::Task, {}, [](const json::Json&) -> Result<json::OrderedJson> {
                 return json::OrderedJson("done");
               }});
    table.add({"resize_settings_window", Runs::Main, {{"height", ArgType::Number}},
               [](const json::Json& a) -> Result<json::OrderedJson> { return json::OrderedJson(a.at("height").get<double>()); }});
  }
  // The reply as {ok, compact value or error text}, or nullopt when the name is not in the table.
  std::optional<std::pair<bool, std::string>> call(const std::string& name, const std::string& args,
                                                   const std::string& window = "settings") {
    std::promise<Result<json::OrderedJson>> reply;
    auto fut = reply.get_future();
    auto parsed = json::parse_strict(args);
    if (!app::dispatch_command(table, runtime, name, *parsed, window,
                               [&](Result<json::OrderedJson> r) { reply.set_value(std::move(r)); }))
      return std::nullopt;
    auto r = fut.get();
    if (!r) return std::pair{false, r.error()};
    return std::pair{true, json::to_compact(*r)};
  }
};
}  // namespace

TEST(Dispatch, ArgumentErrorsAndResults) {
  Dispatch d;
  struct Case {
    std::string name, args;
    bool ok;
    std::string out;
  } cases[] = {
      {"get_startup_hidden_panel", R"({"app":1,"x":[1]})", true, "false"},
      {"set_startup_hidden_panel", "{}", false,
       "invalid args `enabled` for command `set_startup_hidden_panel`: command set_startup_hidden_panel missing required key enabled"},
      {"set_startup_hidden_panel", R"({"enabled":1})", false,
       "invalid args `enabled` for command `set_startup_hidden_panel`: invalid type: integer `1`, expected a boolean"},
      {"set_startup_hidden_panel", R"({"enabled":true})", true, "true"},
      {"set_secret", "{}", false,
       "invalid args `name` for command `set_secret`: command set_secret missing required key name"},
      {"set_secret", R"({"name":"asr_api_key"})", false,
       "invalid args `value` for command `set_secret`: command set_secret missing required key value"},
      {"set_secret", R"({"name":"nope","value":"v"})", false, "unknown secret name"},
      {"resize_settings_window", R"({"height":"300"})", false,
       "invalid args `height` for command `resize_settings_window`: invalid type: string \"300\", expected a number"},
      {"resize_settings_window", R"({"height":300.4})", true, "300.4"},
      {"resize_settings_window", R"({"height":300})", true, "300.0"},
      {"set_audio_preferences", R"({"preferences":{"inputDeviceName":null}})", false,
       "invalid args `preferences` for command `set_audio_preferences`: missing field `interactionSoundEnabled`"},
      {"set_audio_preferences", R"({"preferences":["Mic",true]})", true,
       R"({"inputDeviceName":"Mic","interactionSoundEnabled":true})"},
      {"set_ai_settings", R"({"settings":{"rulePreset":{"ui_change":null}}})", true, ""},
      {"set_ai_settings", R"({"settings":{"rulePreset":"UI_CHANGE"}})", false, ""},
      {"slow_task", "{}", true, "\"done\""},
  };
  for (const auto& c : cases) {
    auto r = d.call(c.name, c.args);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->first, c.ok) << c.name << " " << c.args << ": " << r->second;
    if (!c.out.empty()) {
      EXPECT_EQ(r->second, c.out) << c.name << " " << c.args;
    }
  }
  // Not in the table: letter case counts.
  EXPECT_FALSE(d.call("Get_Hotkey", "{}"));
  EXPECT_EQ(app::not_found_error("Get_Hotkey"), "Command Get_Hotkey not found");
}

TEST(Dispatch, WindowsMayCallOnlyTheirCommands) {
  Dispatch d;
  struct Case {
    std::string window, name;
    bool allowed;
  } cases[] = {
      {"settings", "get_secret_value_for_edit", true},
      {"indicator", "get_secret_value_for_edit", false},
      {"tray-menu", "get_secret_value_for_edit", false},
      {"indicator", "get_audio_preferences", true},
      {"tray-menu", "get_audio_preferences", false},
      {"indicator", "set_audio_preferences", false},
      {"elsewhere", "get_audio_preferences", false},
  };
  for (const auto& c : cases) {
    auto r = d.call(c.name, R"({"name":"asr_api_key"})", c.window);
    ASSERT_TRUE(r);
    std::pair<bool, std::string> refused{false, "Command " + c.name + " not allowed by ACL"};
    EXPECT_EQ(*r == refused, !c.allowed) << c.window << " " << c.name;
  }
  for (std::string name : {"voice_input_get_status", "voice_input_toggle", "voice_input_cancel"})
    EXPECT_TRUE(app::command_allowed("indicator", name));
  for (std::string name : {"hide_tray_menu_window", "tray_menu_open_settings", "tray_menu_quit"}) {
    EXPECT_TRUE(app::command_allowed("tray-menu", name));
    EXPECT_FALSE(app::command_allowed("indicator", name));
  }
}

TEST(Dispatch, ShellOperationRights) {
  struct Case {
    std::string window, op;
    bool allowed;
  } cases[] = {
      {"settings", "plugin:window|set_position", true},  {"indicator", "plugin:window|set_position", true},
      {"settings", "plugin:window|outer_position", true}, {"indicator", "plugin:window|scale_factor", true},
      {"indicator", "plugin:window|hide", false},         {"settings", "plugin:window|hide", false},
      {"settings", "plugin:window|set_size", false},      {"settings", "plugin:window|close", false},
      {"settings", "plugin:app|version", true},           {"tray-menu", "plugin:app|version", false},
      {"tray-menu", "plugin:event|listen", false},        {"settings", "plugin:autostart|enable", true},
      {"settings", "plugin:opener|open_url", true},       {"indicator", "plugin:opener|open_url", false},
      {"settings", "plugin:clipboard-manager|write_text", false},
      {"settings", "plugin:global-shortcut|register", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::shell_operation_allowed(c.window, c.op), c.allowed) << c.window << " " << c.op;
}

// A serial command that waits (the keyring's unlock prompt) holds up neither the caller nor main
// commands; serial commands answer one at a time, in call order.
TEST(Dispatch, SerialCommandsRunOffTheCallingThreadInCallOrder) {
  CommandTable table;
  Runtime runtime{1, 4};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::string> order;
  bool off_caller = true;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
    off_caller = off_caller && std::this_thread::get_id() != caller;
  };
  table.add({"waits", Runs::Serial, {}, [&](const json::Json&) -> Result<json::OrderedJson> {
               released.wait();
               note("waits");
               return json::OrderedJson("first");
             }});
  table.add({"next", Runs::Serial, {}, [&](const json::Json&) -> Result<json::OrderedJson> {
               note("next");
               return json::OrderedJson("second");
             }});
  table.add({"main", Runs::Main, {}, [](const json::Json&) { return Result<json::OrderedJson>(json::OrderedJson(1)); }});
  std::promise<std::string> first, second;
  auto reply_to = [](std::promise<std::string>& p) {
    return [&p](Result<json::OrderedJson> r) { p.set_value(r ? json::to_compact(*r) : r.error()); };
  };
  ASSERT_TRUE(app::dispatch_command(table, runtime, "waits", json::Json::object(), "settings", reply_to(first)));
  ASSERT_TRUE(app::dispatch_command(table, runtime, "next", json::Json::object(), "settings", reply_to(second)));
  bool main_answered = false;
  ASSERT_TRUE(app::dispatch_command(table, runtime, "main", json::Json::object(), "settings",
                                    [&](Result<json::OrderedJson> r) { main_answered = r.has_value(); }));
  EXPECT_TRUE(main_answered);  // at once, while "waits" is still waiting
  auto second_reply = second.get_future();
  EXPECT_EQ(second_reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(first.get_future().get(), "\"first\"");
  EXPECT_EQ(second_reply.get(), "\"second\"");
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"waits", "next"}));
  EXPECT_TRUE(off_caller);
}

TEST(Dispatch, KeyCommandsRunSerially) {
  Dispatch d;
  for (std::string name : {"set_secret", "clear_secret", "get_secret_status", "get_secret_value_for_edit"})
    EXPECT_EQ(d.table.find(name)->runs, Runs::Serial) << name;
}
