// Recognition, polish and the API key check through the libcurl client against the stand-in.
#include <gtest/gtest.h>

#include "ai/ai_client.hpp"
#include "ai/api_key_check.hpp"
#include "common/build_config.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "settings/data_folder.hpp"
#include "stand_in_process.hpp"

namespace kestrova::ai {
namespace {

using testing::make_wav;
using testing::redirect_to;
using testing::StandInProcess;
using readiness::FailureKind;

const std::string KEY = "sk-kestrova-test";

settings::AiSettings settings_for(const StandInProcess& s) {
  settings::AiSettings a = settings::default_ai_settings();
  a.asrBaseUrl = s.base_url();
  a.polishBaseUrl = s.base_url() + "/";
  return a;
}

// The real client with a shorter timeout, so that a timeout test does not wait a minute.
platform::HttpClientFactory curl_with_timeout(std::chrono::milliseconds limit) {
  return [limit](const platform::HttpClientOptions& o) {
    auto options = o;
    options.timeout = std::min(options.timeout, limit);
    return platform::make_curl_http_client(options);
  };
}

TEST(AiRequests, RecognitionOfARealWav) {
  StandInProcess s;
  AiClient client(platform::make_curl_http_client);
  auto r = client.transcribe_audio(settings_for(s), make_wav(24'000), " " + KEY + " ");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "今天天气很好");
  const auto entry = s.requests().at(0);
  EXPECT_EQ(entry.at("authorization"), "Bearer " + KEY);
  EXPECT_EQ(entry.at("audio").at("valid_wav"), true);
  EXPECT_EQ(entry.at("audio").at("duration_ms"), 1500);
  EXPECT_EQ(entry.at("stream"), false);
}

TEST(AiRequests, RecognitionFailures) {
  StandInProcess s;
  AiClient client(curl_with_timeout(std::chrono::milliseconds(500)));
  const struct {
    std::string step, key, prefix;
    FailureKind kind;
    bool timed_out;
  } cases[] = {
      {"", "sk-wrong", "HTTP 401: ", FailureKind::ApiKey, false},
      {R"({"status":429})", KEY, "HTTP 429: ", FailureKind::General, false},
      {R"({"status":403,"error_code":"AccessDenied"})", KEY, "HTTP 403: ", FailureKind::ApiKey, false},
      {R"({"delay_ms":1500})", KEY, "ASR request failed: ", FailureKind::General, true},
      {R"({"truncate":true})", KEY, "failed to read ASR response: ", FailureKind::General, false},
      {R"({"pad_to_bytes":1048577})", KEY, "failed to read ASR response: response body is larger than 1048576 bytes",
       FailureKind::General, false},
      {R"({"text":" \n "})", KEY, "ASR response does not contain text", FailureKind::General, false},
  };
  for (const auto& c : cases) {
    if (!c.step.empty()) s.script(c.step);
    auto r = client.transcribe_audio(settings_for(s), make_wav(1600), c.key);
    ASSERT_FALSE(r) << c.step;
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << c.step << ": " << r.error().message;
    EXPECT_EQ(classify_auth_error(r.error()), c.kind) << c.step;
    EXPECT_EQ(r.error().timed_out, c.timed_out) << c.step;
    EXPECT_EQ(r.error().message.find(c.key), std::string::npos);
  }
}

TEST(AiRequests, TheProviderRefusesMoreThanTenMegabytesOfDataUrl) {
  StandInProcess s;
  AiClient client(platform::make_curl_http_client);
  auto fits = client.transcribe_audio(settings_for(s), make_wav(16'000 * 240), KEY);  // 4 minutes
  EXPECT_TRUE(fits) << fits.error().message;
  auto too_long = client.transcribe_audio(settings_for(s), make_wav(16'000 * 270), KEY);  // 4.5 minutes
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().message.starts_with("HTTP 400: ")) << too_long.error().message;
  EXPECT_NE(too_long.error().message.find("10485760"), std::string::npos);
  EXPECT_EQ(classify_auth_error(too_long.error()), FailureKind::General);
  // The log keeps the duration of refused audio too.
  EXPECT_EQ(s.requests().at(1).at("audio").at("duration_ms"), 270'000);
}

TEST(AiRequests, TheProviderRefusesMoreThanFiveMinutesOfAudio) {
  StandInProcess s;
  AiClient client(platform::make_curl_http_client);
  // 8 kHz audio stays under the data URL limit for longer than five minutes.
  auto at_8k = [](std::size_t seconds) {
    auto wav = make_wav(8'000 * seconds);
    for (int i = 0; i < 4; ++i) {
      wav[24 + i] = static_cast<std::uint8_t>(8'000u >> (8 * i));
      wav[28 + i] = static_cast<std::uint8_t>(16'000u >> (8 * i));
    }
    return wav;
  };
  auto over = client.transcribe_audio(settings_for(s), at_8k(301), KEY);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message.substr(0, 10), "HTTP 400: ");
  EXPECT_NE(over.error().message.find("300 seconds"), std::string::npos) << over.error().message;
  auto at_limit = client.transcribe_audio(settings_for(s), at_8k(300), KEY);
  ASSERT_FALSE(at_limit);  // not refused for its length, but for not being 16 kHz
  EXPECT_NE(at_limit.error().message.find("not 16 kHz"), std::string::npos) << at_limit.error().message;
  const auto log = s.requests();
  EXPECT_EQ(log.at(0).at("audio").at("duration_ms"), 301'000);
  EXPECT_EQ(log.at(1).at("audio").at("duration_ms"), 300'000);
  EXPECT_EQ(log.at(0).at("error_code"), "invalid_parameter_error");
}

TEST(AiRequests, PolishAndItsFailures) {
  StandInProcess s;
  AiClient client(platform::make_curl_http_client);
  auto ok = client.polish_transcript(settings_for(s), "帮我改一下按钮颜色", KEY);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->text, "帮我改一下按钮颜色");
  EXPECT_FALSE(ok->usage.usage_missing);
  EXPECT_EQ(ok->usage.total_tokens, ok->usage.prompt_tokens + ok->usage.completion_tokens);
  const auto entry = s.requests().at(0);
  EXPECT_EQ(entry.at("messages").at(0).at("role"), "system");
  EXPECT_EQ(entry.at("temperature"), 0.2);

  s.script(R"({"text":"整理结果：\n```markdown\n改好了\n```","usage":{"prompt_tokens":3,"completion_tokens":2}})");
  auto cleaned = client.polish_transcript(settings_for(s), "t", KEY);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->text, "改好了");
  EXPECT_EQ(cleaned->usage, (TokenUsage{3, 2, 5, false}));

  s.script(R"({"body":"<html>busy</html>"})");
  EXPECT_TRUE(client.polish_transcript(settings_for(s), "t", KEY).error().message.starts_with(
      "failed to parse polish response: "));
  auto wrong_model = settings_for(s);
  wrong_model.polishModel = "qwen-max";
  auto missing = client.polish_transcript(wrong_model, "t", KEY);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("HTTP 404: ")) << missing.error().message;
  EXPECT_EQ(missing.error().error_code, "model_not_found");
}

TEST(ApiKeyCheckAgainstStandIn, ValidInvalidAndUnreachable) {
  StandInProcess s;
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("LOCALAPPDATA", dir.path().string());
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  fakes::RecordingEventSink events;
  fakes::FakeCredentialStore store;
  readiness::CurrentInputDeviceName device = [] { return std::optional<std::string>("Mic"); };
  readiness::Readiness readiness(settings::data_folder_lookup(env), clock, tray, device);
  settings::ApiKeys keys(store, readiness);
  settings::SettingsCommands settings(env, readiness, events);
  AiClient client(redirect_to(s, std::chrono::milliseconds(500)));
  ApiKeyCheck check(settings, keys, readiness, client);

  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, KEY);
  EXPECT_EQ(check.validate_asr_api_key().value(), (ApiKeyCheckResult{true, "API Key 检测通过", true, false}));
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Valid);
  const auto entry = s.requests().at(0);
  EXPECT_EQ(entry.at("max_tokens"), 1);
  EXPECT_EQ(entry.at("model"), settings.get_ai_settings().polishModel);

  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, "sk-wrong");
  EXPECT_EQ(check.validate_asr_api_key().value(),
            (ApiKeyCheckResult{false, "Qwen API Key 无效，请重新填写", true, false}));
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Invalid);
  EXPECT_EQ(tray.text(), "Qwen API Key 无效");

  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, KEY);
  s.script(R"({"delay_ms":1500})");
  auto slow = check.validate_asr_api_key().value();
  EXPECT_FALSE(slow.ok);
  EXPECT_TRUE(slow.message.starts_with("API Key 检测失败: API key validation request failed: ")) << slow.message;
  EXPECT_EQ(readiness.api_key_state(), readiness::ApiKeyState::Unverified);
  EXPECT_EQ(tray.state(), 3);
  EXPECT_EQ(tray.text(), "API Key 检测失败");
}

}  // namespace
}  // namespace kestrova::ai
