#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "fakes/settings_fixture.hpp"

using namespace kestrova;
using namespace kestrova::readiness;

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

TEST(Readiness, SavedChecksReadBackToTheSameBytes) {
  const std::string saved[] = {
      "{\n  \"microphone_passed_at\": 1800000000,\n  \"microphone_device_name\": \"Built-in Mic\"\n}",
      "{\n  \"microphone_passed_at\": 18446744073709551615,\n  \"microphone_device_name\": \"麦克风 \\\"2\\\"\\\\\\u0001\"\n}",
      "{\n  \"microphone_passed_at\": null,\n  \"microphone_device_name\": null\n}",
      "{\n  \"microphone_passed_at\": 0,\n  \"microphone_device_name\": \"\"\n}",
  };
  for (const auto& bytes : saved) {
    auto c = parse_voice_health(bytes);
    ASSERT_TRUE(c) << bytes;
    EXPECT_EQ(format_voice_health(*c), bytes);
  }
  // A broken file is no passed check, and reading it leaves it as it was.
  fakes::SettingsFixture f;
  f.clock.set_unix_seconds(1'800'000'000);
  f.device.reset();
  for (const std::string bytes : {"{\"microphone_passed_at\": 1800000000,}", "{\"microphone_passed_at\": true}",
                                  "{\"microphone_device_name\": 1, \"microphone_passed_at\": 1800000000}"}) {
    EXPECT_FALSE(parse_voice_health(bytes)) << bytes;
    write_health(f, bytes);
    EXPECT_FALSE(f.readiness.voice_health_valid()) << bytes;
    EXPECT_EQ(*files::read_file(f.folder() / "voice-health.json"), bytes);
  }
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
    ApiKeyState key_state;
    VoiceHealthState health;
    std::vector<std::string> tray;
  } cases[] = {
      {"good", ApiKeyState::Valid, VoiceHealthState::Good, {"state 2", "text 语音输入已就绪"}},
      {"active", ApiKeyState::Valid, VoiceHealthState::Good, {"state 2", "text 语音输入已就绪"}},
      {"good", ApiKeyState::Testing, VoiceHealthState::Good, {}},
      {"bad", ApiKeyState::Valid, VoiceHealthState::Attention, {"state 3", "text 错误"}},
      {"fail", ApiKeyState::Valid, VoiceHealthState::Attention, {"state 3", "text 错误"}},
      // A bad tone after a check without a verdict keeps the tray saying why.
      {"bad", ApiKeyState::Unverified, VoiceHealthState::Attention, {"state 3", "text API Key 检测失败"}},
      {"attention", ApiKeyState::Valid, VoiceHealthState::Attention, {"state 1", "text 请测试麦克风"}},
      {"neutral", ApiKeyState::Valid, VoiceHealthState::Pending, {"state 0", "text 待配置"}},
      {"Good", ApiKeyState::Valid, VoiceHealthState::Pending, {"state 0", "text 待配置"}},
      {"", ApiKeyState::Valid, VoiceHealthState::Pending, {"state 0", "text 待配置"}},
  };
  for (const auto& c : cases) {
    fakes::SettingsFixture f;
    f.readiness.set_api_key_state(c.key_state);
    f.readiness.set_voice_health_state(VoiceHealthState::Attention);
    if (c.health == VoiceHealthState::Attention) f.readiness.set_voice_health_state(VoiceHealthState::Good);
    f.readiness.sync_voice_health_status(c.status);
    EXPECT_EQ(f.readiness.voice_health_state(), c.health) << c.status;
    EXPECT_EQ(f.tray.calls(), c.tray) << c.status;
    EXPECT_EQ(f.readiness.api_key_state(), c.key_state);
  }
}

TEST(Readiness, MicrophoneTestReports) {
  fakes::SettingsFixture f;
  f.readiness.set_api_key_state(ApiKeyState::Testing);
  EXPECT_FALSE(f.readiness.report_microphone_test_result(true));
  EXPECT_EQ(f.readiness.voice_health_state(), VoiceHealthState::Good);
  EXPECT_TRUE(f.tray.calls().empty());
  EXPECT_TRUE(f.readiness.voice_health_valid());

  f.readiness.set_api_key_state(ApiKeyState::Valid);
  EXPECT_TRUE(f.readiness.report_microphone_test_result(true));
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 2", "text 语音输入已就绪"}));

  f.tray.clear();
  EXPECT_FALSE(f.readiness.report_microphone_test_result(false));
  EXPECT_EQ(f.readiness.voice_health_state(), VoiceHealthState::Attention);
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 1", "text 请测试麦克风"}));
  EXPECT_EQ(*files::read_file(f.folder() / "voice-health.json"),
            "{\n  \"microphone_passed_at\": null,\n  \"microphone_device_name\": null\n}");
  EXPECT_FALSE(f.readiness.voice_health_valid());

  f.tray.clear();
  f.readiness.microphone_failed();
  EXPECT_EQ(f.readiness.voice_health_state(), VoiceHealthState::Attention);
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 3", "text 错误"}));
}

// Every transition from a ready start (key valid, microphone good, a stored passed check):
// the states, the tray calls and whether the stored check survives.
TEST(Readiness, Transitions) {
  using K = ApiKeyState;
  using H = VoiceHealthState;
  struct Case {
    std::string name;
    std::function<void(Readiness&)> event;
    K key;
    H health;
    std::vector<std::string> tray;
    bool stored_check_kept;
  };
  const Case cases[] = {
      {"key_saved", [](Readiness& r) { r.key_saved(); }, K::Testing, H::Pending, {"state 0", "text 正在检测"}, true},
      {"key_check_started", [](Readiness& r) { r.key_check_started(); }, K::Testing, H::Pending,
       {"state 0", "text 正在检测"}, true},
      {"key_check_passed", [](Readiness& r) { r.key_check_passed(); }, K::Valid, H::Good,
       {"state 2", "text 语音输入已就绪", "state 2", "text 语音输入已就绪"}, true},
      {"key_refused", [](Readiness& r) { r.key_refused(); }, K::Invalid, H::Attention,
       {"state 3", "text Qwen API Key 无效"}, true},
      {"key_check_failed", [](Readiness& r) { r.key_check_failed(); }, K::Unverified, H::Pending,
       {"state 3", "text API Key 检测失败"}, true},
      {"recognition_succeeded", [](Readiness& r) { r.recognition_succeeded(); }, K::Valid, H::Good,
       {"state 2", "text 语音输入已就绪"}, true},
      {"microphone_changed", [](Readiness& r) { r.microphone_changed(); }, K::Valid, H::Attention,
       {"state 1", "text 请测试麦克风"}, false},
      {"microphone_missing", [](Readiness& r) { r.microphone_missing(); }, K::Valid, H::Attention,
       {"state 3", "text 错误"}, false},
      {"microphone_failed", [](Readiness& r) { r.microphone_failed(); }, K::Valid, H::Attention,
       {"state 3", "text 错误"}, true},
      {"voice_input_succeeded", [](Readiness& r) { r.voice_input_succeeded(); }, K::Valid, H::Good,
       {"state 2", "text 语音输入已就绪"}, true},
      {"voice_input_failed silent", [](Readiness& r) { r.voice_input_failed(FailureKind::Silent); }, K::Valid,
       H::Attention, {"state 3", "text 错误"}, false},
      {"voice_input_failed api_key", [](Readiness& r) { r.voice_input_failed(FailureKind::ApiKey); }, K::Valid,
       H::Attention, {"state 3", "text 错误"}, true},
      {"voice_input_failed general", [](Readiness& r) { r.voice_input_failed(FailureKind::General); }, K::Valid,
       H::Good, {"state 3", "text 错误"}, true},
  };
  for (const auto& c : cases) {
    fakes::SettingsFixture f;
    f.readiness.set_api_key_state(K::Valid);
    f.readiness.set_voice_health_state(H::Good);
    ASSERT_TRUE(f.readiness.save_voice_health(true));
    c.event(f.readiness);
    EXPECT_EQ(f.readiness.api_key_state(), c.key) << c.name;
    EXPECT_EQ(f.readiness.voice_health_state(), c.health) << c.name;
    EXPECT_EQ(f.tray.calls(), c.tray) << c.name;
    EXPECT_EQ(f.readiness.voice_health_valid(), c.stored_check_kept) << c.name;
    EXPECT_EQ(f.readiness.ready(), c.key == K::Valid && c.health == H::Good) << c.name;
  }
}

// After a check that reached no verdict nothing starts until a check passes.
TEST(Readiness, AnUnverifiedKeyIsNotReadyUntilACheckPasses) {
  fakes::SettingsFixture f;
  ASSERT_TRUE(f.readiness.save_voice_health(true));
  f.readiness.key_check_started();
  f.readiness.key_check_failed();
  EXPECT_FALSE(f.readiness.ready());
  f.readiness.key_check_started();
  EXPECT_EQ(f.readiness.key_check_passed().microphone_ready, true);
  EXPECT_TRUE(f.readiness.ready());
  EXPECT_EQ(f.tray.state(), 2);
  EXPECT_EQ(f.tray.text(), "语音输入已就绪");
}
