// Recognition, polish and the API key check through the libcurl client against the stand-in.
#include <gtest/gtest.h>

#include "ai/ai_client.hpp"
#include "ai/api_key_check.hpp"
#include "common/build_config.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "stand_in_process.hpp"

namespace kestrova::ai {
namespace {

using testing::make_wav;
using testing::StandInProcess;
using voice::FailureKind;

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
    return platform::make_http_client(options);
  };
}

TEST(AiRequests, RecognitionOfARealWav) {
  StandInProcess s;
  AiClient client(platform::make_http_client);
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
  AiClient client(platform::make_http_client);
  auto fits = client.transcribe_audio(settings_for(s), make_wav(16'000 * 240), KEY);  // 4 minutes
  EXPECT_TRUE(fits) << fits.error().message;
  auto too_long = client.transcribe_audio(settings_for(s), make_wav(16'000 * 270), KEY);  // 4.5 minutes
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().message.starts_with("HTTP 400: ")) << too_long.error().message;
  EXPECT_NE(too_long.error().message.find("10485760"), std::string::npos);
  EXPECT_EQ(classify_auth_error(too_long.error()), FailureKind::General);
}

TEST(AiRequests, PolishAndItsFailures) {
  StandInProcess s;
  AiClient client(platform::make_http_client);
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

// Sends requests for the built-in endpoint to the stand-in instead (the settings always name it).
platform::HttpClientFactory redirect_to(const StandInProcess& s, std::chrono::milliseconds limit) {
  return [base = s.base_url(), limit](const platform::HttpClientOptions& o) -> std::unique_ptr<platform::HttpClient> {
    class Redirect final : public platform::HttpClient {
     public:
      Redirect(std::unique_ptr<platform::HttpClient> inner, std::string base) : inner_(std::move(inner)), base_(base) {}
      std::expected<platform::HttpResponse, platform::HttpError> post_json(std::string_view url, std::string_view key,
                                                                           std::string_view body) override {
        return inner_->post_json(rewrite(url), key, body);
      }
      std::expected<platform::HttpResponse, platform::HttpError> get(std::string_view url) override {
        return inner_->get(rewrite(url));
      }

     private:
      std::string rewrite(std::string_view url) const {
        const std::string_view builtin = build::DEFAULT_AI_BASE_URL;
        return url.starts_with(builtin) ? base_ + std::string(url.substr(builtin.size())) : std::string(url);
      }
      std::unique_ptr<platform::HttpClient> inner_;
      std::string base_;
    };
    auto options = o;
    options.timeout = std::min(options.timeout, limit);
    return std::make_unique<Redirect>(platform::make_http_client(options), base);
  };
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
  voice::CurrentInputDeviceName device = [] { return std::optional<std::string>("Mic"); };
  voice::Readiness readiness(env, clock, tray, device);
  settings::ApiKeys keys(store, readiness);
  settings::SettingsCommands settings(env, readiness, events);
  AiClient client(redirect_to(s, std::chrono::milliseconds(500)));
  ApiKeyCheck check(settings, keys, readiness, client, device);

  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, KEY);
  EXPECT_EQ(check.validate_asr_api_key().value(), (ApiKeyCheckResult{true, "API Key 检测通过", true, false}));
  EXPECT_EQ(readiness.api_key_state(), voice::API_KEY_VALID);
  const auto entry = s.requests().at(0);
  EXPECT_EQ(entry.at("max_tokens"), 1);
  EXPECT_EQ(entry.at("model"), settings.get_ai_settings().polishModel);

  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, "sk-wrong");
  EXPECT_EQ(check.validate_asr_api_key().value(),
            (ApiKeyCheckResult{false, "Qwen API Key 无效，请重新填写", true, false}));
  EXPECT_EQ(readiness.api_key_state(), voice::API_KEY_INVALID);
  EXPECT_EQ(tray.text(), "Qwen API Key 无效");

  store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, KEY);
  s.script(R"({"delay_ms":1500})");
  auto slow = check.validate_asr_api_key().value();
  EXPECT_FALSE(slow.ok);
  EXPECT_TRUE(slow.message.starts_with("API Key 检测失败: API key validation request failed: ")) << slow.message;
  EXPECT_EQ(readiness.api_key_state(), voice::API_KEY_UNTESTED);
  EXPECT_EQ(tray.state(), 3);
  EXPECT_EQ(tray.text(), "API Key 检测失败");
}

}  // namespace
}  // namespace kestrova::ai
