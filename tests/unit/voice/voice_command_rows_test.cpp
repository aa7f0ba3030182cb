#include <gtest/gtest.h>

#include "fakes/fake_voice.hpp"
#include "voice/voice_command_rows.hpp"

namespace kestrova::voice {
namespace {

TEST(VoiceCommandRows, RowsRunWhereTheyShouldAndAnswerJson) {
  fakes::VoiceHarness h;
  Hotkeys hotkeys(h.env, {[](std::string_view) -> Status { return {}; }, [](std::string_view) {}});
  CommandTable table;
  add_voice_commands(table, h.session, hotkeys);
  const std::pair<std::string, Runs> rows[] = {
      {"voice_input_toggle", Runs::Task}, {"voice_input_cancel", Runs::Main}, {"voice_input_get_status", Runs::Main},
      {"get_hotkey", Runs::Main},         {"set_hotkey", Runs::Main},         {"test_hotkey_conflict", Runs::Main},
  };
  for (const auto& [name, runs] : rows) {
    const auto* row = table.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->runs, runs) << name;
  }
  auto call = [&](const std::string& name, json::Json args = json::Json::object()) {
    return table.find(name)->body(args);
  };
  EXPECT_EQ(json::to_compact(*call("voice_input_get_status")),
            R"({"phase":"idle","message":"待机","rawText":"","finalText":"","failureKind":null})");
  EXPECT_EQ(*call("get_hotkey"), "right_alt");
  EXPECT_EQ(*call("set_hotkey", {{"value", "Ctrl+KeyJ"}}), "ctrl+j");
  EXPECT_EQ(call("set_hotkey", {{"value", "+"}}).error(), "hotkey cannot be empty");
  EXPECT_EQ(*call("test_hotkey_conflict", {{"value", "ctrl+j"}}), false);
  EXPECT_EQ((*call("voice_input_toggle"))["phase"], "recording");
  EXPECT_EQ((*call("voice_input_cancel"))["message"], "录音已取消");
  h.readiness.set_api_key_state(readiness::ApiKeyState::Invalid);
  EXPECT_EQ(call("voice_input_toggle").error(), "Qwen API Key 无效，请重新填写");
}

}  // namespace
}  // namespace kestrova::voice
