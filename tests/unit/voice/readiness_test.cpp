#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "fakes/settings_fixture.hpp"

using namespace kestrova;
using namespace kestrova::voice;

namespace {
void write_health(fakes::SettingsFixture& f, const std::string& text) {
  std::filesystem::create_directories(f.folder());
  ASSERT_TRUE(files::write_file_atomic(f.folder() / "voice-health.json", text));
}
std::string passed_at(std::int64_t t, const std::string& device_json) {
  return "{\"microphone_passed_at\": " + std::to_string(t) + ", \"microphone_device_name\": " + device_json + "}";
}
}  // namespace

TEST(Readiness, SavedCheckFormat) {
  fakes::SettingsFixture f;
  f.clock.set_unix_seconds(1'800'000'000);
  ASSERT_TRUE(f.readiness.save_voice_health(true));
  EXPECT_EQ(*files::read_file(f.folder() / "voice-health.json"),
            "{\n  \"microphone_passed_at\": 1800000000,\n  \"microphone_device_name\": \"Built-in Mic\"\n}");
  EXPECT_TRUE(f.readiness.voice_health_valid());
  f.device.reset();
  ASSERT_TRUE(f.readiness.save_voice_health(true));
  EXPECT_EQ(*files::read_file(f.folder() / "voice-health.json"),
            "{\n  \"microphone_passed_at\": 1800000000,\n  \"microphone_device_name\": null\n}");
  f.env.unset("LOCALAPPDATA");
  EXPECT_EQ(f.readiness.save_voice_health(true).error(), "voice health config directory is unavailable");
  EXPECT_FALSE(f.readiness.voice_health_valid());
}

TEST(Readiness, ValidityRules) {
  fakes::SettingsFixture f;
  const std::int64_t now = 1'800'000'000;
  f.clock.set_unix_seconds(now);
  struct Case {
    std::string file;
    std::optional<std::string> device;
    bool valid;
  } cases[] = {
      {passed_at(now - 2'592'000, "\"Built-in Mic\""), "Built-in Mic", true},
      {passed_at(now - 2'592'001, "\"Built-in Mic\""), "Built-in Mic", false},
      {passed_at(now + 500, "\"Built-in Mic\""), "Built-in Mic", true},  // in the future
      {passed_at(now, "\"built-in mic\""), "Built-in Mic", false},       // letter case
      {passed_at(now, "\"Built-in Mic \""), "Built-in Mic", false},      // no trimming
      {passed_at(now, "null"), "Built-in Mic", false},
      {passed_at(now, "null"), std::nullopt, true},
      {"{\"microphone_passed_at\": " + std::to_string(now) + "}", std::nullopt, true},  // missing name = null
      {"{\"microphone_passed_at\": null, \"microphone_device_name\": \"Built-in Mic\"}", "Built-in Mic", false},
      {"{\"microphone_passed_at\": -1}", std::nullopt, false},
      {"{\"microphone_passed_at\": 1.5}", std::nullopt, false},
      {"{\"microphone_passed_at\": \"1\"}", std::nullopt, false},
      {passed_at(now, "\"Built-in Mic\"") + ",", "Built-in Mic", false},
      {"{\"microphone_passed_at\": 1, \"microphone_passed_at\": 1}", std::nullopt, false},
      {"[" + std::to_string(now) + ", null]", std::nullopt, false},  // objects only
      {"{\"x\": 1, \"microphone_passed_at\": " + std::to_string(now) + "}", std::nullopt, true},
      {passed_at(now, "null") + std::string("\0trailing", 9), std::nullopt, false},
      {"{\"x\": 1e400, \"y\": \"\\ud800\", \"microphone_passed_at\": " + std::to_string(now) + "}", std::nullopt, true},
  };
  for (const auto& c : cases) {
    write_health(f, c.file);
    f.device = c.device;
    EXPECT_EQ(f.readiness.voice_health_valid(), c.valid) << c.file;
  }
}

TEST(Readiness, PageToneReports) {
  struct Case {
    std::string status;
    std::uint8_t key_state;
    std::uint8_t health;
    std::vector<std::string> tray;
  } cases[] = {
      {"good", API_KEY_VALID, VOICE_HEALTH_GOOD, {"state 2", "text 语音输入已就绪"}},
      {"active", API_KEY_VALID, VOICE_HEALTH_GOOD, {"state 2", "text 语音输入已就绪"}},
      {"good", API_KEY_TESTING, VOICE_HEALTH_GOOD, {}},
      {"bad", API_KEY_VALID, VOICE_HEALTH_ATTENTION, {"state 3", "text 错误"}},
      {"fail", API_KEY_VALID, VOICE_HEALTH_ATTENTION, {"state 3", "text 错误"}},
      {"attention", API_KEY_VALID, VOICE_HEALTH_ATTENTION, {"state 1", "text 请测试麦克风"}},
      {"neutral", API_KEY_VALID, VOICE_HEALTH_PENDING, {"state 0", "text 待配置"}},
      {"Good", API_KEY_VALID, VOICE_HEALTH_PENDING, {"state 0", "text 待配置"}},
      {"", API_KEY_VALID, VOICE_HEALTH_PENDING, {"state 0", "text 待配置"}},
  };
  for (const auto& c : cases) {
    fakes::SettingsFixture f;
    f.readiness.set_api_key_state(c.key_state);
    f.readiness.set_voice_health_state(VOICE_HEALTH_ATTENTION);
    if (c.health == VOICE_HEALTH_ATTENTION) f.readiness.set_voice_health_state(VOICE_HEALTH_GOOD);
    f.readiness.sync_voice_health_status(c.status);
    EXPECT_EQ(f.readiness.voice_health_state(), c.health) << c.status;
    EXPECT_EQ(f.tray.calls(), c.tray) << c.status;
    EXPECT_EQ(f.readiness.api_key_state(), c.key_state);
  }
}

TEST(Readiness, MicrophoneTestReports) {
  fakes::SettingsFixture f;
  f.readiness.set_api_key_state(API_KEY_TESTING);
  EXPECT_FALSE(f.readiness.report_microphone_test_result(true));
  EXPECT_EQ(f.readiness.voice_health_state(), VOICE_HEALTH_GOOD);
  EXPECT_TRUE(f.tray.calls().empty());
  EXPECT_TRUE(f.readiness.voice_health_valid());

  f.readiness.set_api_key_state(API_KEY_VALID);
  EXPECT_TRUE(f.readiness.report_microphone_test_result(true));
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 2", "text 语音输入已就绪"}));

  f.tray.clear();
  EXPECT_FALSE(f.readiness.report_microphone_test_result(false));
  EXPECT_EQ(f.readiness.voice_health_state(), VOICE_HEALTH_ATTENTION);
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 1", "text 请测试麦克风"}));
  EXPECT_EQ(*files::read_file(f.folder() / "voice-health.json"),
            "{\n  \"microphone_passed_at\": null,\n  \"microphone_device_name\": null\n}");
  EXPECT_FALSE(f.readiness.voice_health_valid());

  f.tray.clear();
  f.readiness.mark_voice_health_error();
  EXPECT_EQ(f.readiness.voice_health_state(), VOICE_HEALTH_ATTENTION);
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 3", "text 错误"}));
}
