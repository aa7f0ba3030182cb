#include <gtest/gtest.h>

#include "ai/ai_command_rows.hpp"
#include "ai/api_key_check.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::ai {
namespace {

using readiness::CurrentInputDeviceName;
using readiness::Readiness;
using platform::HttpStage;

class ApiKeyCheckTest : public ::testing::Test {
 protected:
  ApiKeyCheckTest() {
    env.set("LOCALAPPDATA", dir.path().string());
    store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, "sk-good");
  }
  void store_passed_check(std::int64_t age_seconds) {
    clock.set_unix_seconds(clock.unix_seconds() - age_seconds);
    ASSERT_TRUE(readiness.save_voice_health(true));
    clock.set_unix_seconds(clock.unix_seconds() + age_seconds);
  }
  ApiKeyCheckResult run() {
    auto r = check.validate_asr_api_key();
    EXPECT_TRUE(r) << r.error();
    return r.value_or(ApiKeyCheckResult{});
  }

  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  fakes::RecordingEventSink events;
  fakes::FakeCredentialStore store;
  fakes::FakeHttp http;
  std::optional<std::string> device = "USB Mic";
  CurrentInputDeviceName device_name = [this] { return device; };
  Readiness readiness{settings::data_folder_lookup(env), clock, tray, device_name};
  settings::ApiKeys keys{store, readiness};
  settings::SettingsCommands settings{env, readiness, events};
  AiClient client{http.factory()};
  ApiKeyCheck check{settings, keys, readiness, client};
};

TEST_F(ApiKeyCheckTest, ValidKeyWithAValidMicrophoneCheckIsReady) {
  store_passed_check(29 * 24 * 3600);
  tray.clear();
  EXPECT_EQ(run(), (ApiKeyCheckResult{true, "API Key 检测通过", true, true}));
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_EQ(readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  EXPECT_EQ(tray.calls(), (std::vector<std::string>{"state 0", "text 正在检测", "state 2", "text 语音输入已就绪"}));
  const auto req = http.requests().at(0);
  EXPECT_EQ(req.bearer_key, "sk-good");
  EXPECT_EQ(req.url, settings::default_ai_settings().polishBaseUrl + "/chat/completions");
}

TEST_F(ApiKeyCheckTest, ValidKeyWithoutAMicrophoneCheckWaitsForOne) {
  EXPECT_EQ(run(), (ApiKeyCheckResult{true, "API Key 检测通过", true, false}));
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_EQ(readiness.voice_health_state(), readiness::VoiceHealthState::Pending);
  EXPECT_EQ(tray.calls(), (std::vector<std::string>{"state 0", "text 正在检测"}));
}

TEST_F(ApiKeyCheckTest, ValidKeyWithoutADeviceClearsTheStoredCheck) {
  store_passed_check(10);
  device.reset();
  EXPECT_EQ(run(), (ApiKeyCheckResult{true, "未检测到可用麦克风", false, false}));
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_EQ(tray.state(), 3);
  EXPECT_EQ(tray.text(), "没有可用麦克风");
  auto file = files::read_file(*readiness.voice_health_path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "{\n  \"microphone_passed_at\": null,\n  \"microphone_device_name\": null\n}");
}

TEST_F(ApiKeyCheckTest, EmptyKeySendsNothing) {
  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, " \n ");
  readiness.set_api_key_state(readiness::ApiKeyState::Valid);
  EXPECT_EQ(run(), (ApiKeyCheckResult{false, "请先填写 Qwen API Key", true, false}));
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Testing);
  EXPECT_EQ(readiness.voice_health_state(), readiness::VoiceHealthState::Pending);
  EXPECT_EQ(tray.calls(), (std::vector<std::string>{"state 0", "text 正在检测"}));
  EXPECT_EQ(http.clients_made(), 0u);
}

TEST_F(ApiKeyCheckTest, UnreadableKeyChangesNothing) {
  readiness.set_api_key_state(readiness::ApiKeyState::Valid);
  store.fail_next = platform::credential_error(platform::CredentialErrorKind::NoStorageAccess, "locked");
  auto r = check.validate_asr_api_key();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to read secret: Couldn't access platform secure storage: locked");
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_TRUE(tray.calls().empty());
}

TEST_F(ApiKeyCheckTest, FailuresAreInvalidKeyOnlyWhenTheyAreAboutTheKey) {
  struct Case {
    std::function<void(fakes::FakeHttp&)> script;
    std::string key;
    ApiKeyCheckResult result;
    readiness::ApiKeyState key_state;
    readiness::VoiceHealthState health_state;
    std::string tray_text;
  };
  const std::string invalid = "Qwen API Key 无效，请重新填写";
  const Case cases[] = {
      {[](auto& h) { h.reply(401, R"({"error":{"code":"invalid_api_key"}})"); }, "sk-good",
       {false, invalid, true, false}, readiness::ApiKeyState::Invalid, readiness::VoiceHealthState::Attention, "Qwen API Key 无效"},
      {[](auto& h) { h.reply(403, "denied"); }, "sk-good", {false, invalid, true, false}, readiness::ApiKeyState::Invalid,
       readiness::VoiceHealthState::Attention, "Qwen API Key 无效"},
      {[](auto& h) { h.reply(400, R"({"code":"InvalidApiKey"})"); }, "sk-good", {false, invalid, true, false},
       readiness::ApiKeyState::Invalid, readiness::VoiceHealthState::Attention, "Qwen API Key 无效"},
      {[](auto&) {}, "sk-a\nb", {false, invalid, true, false}, readiness::ApiKeyState::Invalid, readiness::VoiceHealthState::Attention,
       "Qwen API Key 无效"},
      {[](auto& h) { h.reply(500, "oops 401"); }, "sk-good", {false, "API Key 检测失败: HTTP 500: oops 401", true, false},
       readiness::ApiKeyState::Unverified, readiness::VoiceHealthState::Pending, "API Key 检测失败"},
      {[](auto& h) { h.fail(HttpStage::Send, "Operation timed out after 12000 milliseconds", true); }, "sk-good",
       {false, "API Key 检测失败: API key validation request failed: Operation timed out after 12000 milliseconds",
        true, false},
       readiness::ApiKeyState::Unverified, readiness::VoiceHealthState::Pending, "API Key 检测失败"},
  };
  for (const auto& c : cases) {
    store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, c.key);
    readiness.set_voice_health_state(readiness::VoiceHealthState::Good);
    c.script(http);
    EXPECT_EQ(run(), c.result) << c.result.message;
    EXPECT_EQ(readiness.api_key_state(), c.key_state) << c.result.message;
    EXPECT_EQ(readiness.voice_health_state(), c.health_state) << c.result.message;
    EXPECT_EQ(tray.state(), 3);
    EXPECT_EQ(tray.text(), c.tray_text);
  }
}

TEST_F(ApiKeyCheckTest, CommandRowRunsAsATask) {
  CommandTable table;
  add_ai_commands(table, check);
  const CommandRow* row = table.find("validate_asr_api_key");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->runs, Runs::Task);
  auto value = row->body(json::Json::object());
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact(*value), R"({"ok":true,"message":"API Key 检测通过","microphoneOk":true,"microphoneReady":false})");
}

}  // namespace
}  // namespace kestrova::ai
