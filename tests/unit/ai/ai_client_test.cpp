#include <gtest/gtest.h>

#include "ai/ai_client.hpp"
#include "ai/request_bodies.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/fake_ports.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::ai {
namespace {

using platform::HttpStage;
using readiness::FailureKind;

settings::AiSettings test_settings() {
  settings::AiSettings s = settings::default_ai_settings();
  s.asrBaseUrl = "http://asr.test/compatible-mode/v1/";
  s.polishBaseUrl = "http://polish.test/compatible-mode/v1";
  s.asrModel = "qwen3-asr-flash";
  s.polishModel = "qwen-flash";
  return s;
}

std::vector<std::uint8_t> small_wav() { return std::vector<std::uint8_t>(46, 1); }

class AiClientTest : public ::testing::Test {
 protected:
  fakes::FakeHttp http;
  AiClient client{http.factory()};
};

TEST_F(AiClientTest, RecognitionSendsTheWavAndTrimsTheTranscript) {
  http.reply(200, R"({"choices":[{"message":{"content":"  你好  "}}]})");
  auto r = client.transcribe_audio(test_settings(), small_wav(), "  sk-key \n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "你好");
  const auto req = http.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "http://asr.test/compatible-mode/v1/chat/completions");
  EXPECT_EQ(req.bearer_key, "sk-key");
  EXPECT_EQ(req.body, build_asr_request_body_for_wav("qwen3-asr-flash", small_wav()));
  EXPECT_EQ(req.options.timeout, std::chrono::seconds(60));
  EXPECT_EQ(req.options.max_body_bytes, 1u << 20);
}

TEST_F(AiClientTest, RecognitionWithoutTextIsAnError) {
  for (const char* reply : {R"({"text":"  "})", R"({"choices":[]})", "not json"}) {
    http.reply(200, reply);
    auto r = client.transcribe_audio(test_settings(), small_wav(), "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ASR response does not contain text");
    EXPECT_EQ(classify_auth_error(r.error()), FailureKind::General);
  }
}

TEST_F(AiClientTest, APartIsSentAsItsOwnWavAndMayHearNothing) {
  const auto wav = small_wav();
  const audio::WavPart part{audio::wav_header(1), std::span(wav).subspan(44)};
  std::vector<std::uint8_t> whole(part.header.begin(), part.header.end());
  whole.insert(whole.end(), part.data.begin(), part.data.end());
  const struct {
    const char* reply;
    std::optional<std::string> transcript;  // none: "ASR response does not contain text"
  } cases[] = {
      {R"({"text":" 第二段 "})", "第二段"},
      {R"({"text":" \n "})", ""},
      {R"({"choices":[{"message":{"content":""}}]})", ""},
      {R"({"choices":[]})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    http.reply(200, c.reply);
    auto r = client.transcribe_audio_part(test_settings(), part, " k ");
    EXPECT_EQ(http.requests().back().body, build_asr_request_body_for_wav("qwen3-asr-flash", whole));
    EXPECT_EQ(http.requests().back().bearer_key, "k");
    if (c.transcript) {
      ASSERT_TRUE(r) << c.reply << ": " << r.error().message;
      EXPECT_EQ(*r, *c.transcript);
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().message, "ASR response does not contain text");
    }
  }
  EXPECT_EQ(client.transcribe_audio_part(test_settings(), part, " ").error().message, "ASR API Key is empty");
  EXPECT_EQ(http.clients_made(), std::size(cases));
}

TEST_F(AiClientTest, UnusableKeysAreRefusedBeforeAnyRequest) {
  const struct {
    std::string_view key, message;
  } cases[] = {
      {"", "ASR API Key is empty"},
      {" \t\u3000", "ASR API Key is empty"},
      {"sk-a\r\nX-Evil: 1", "ASR API Key contains control characters"},
      {"sk\x7F", "ASR API Key contains control characters"},
      {"sk\u0085x", "ASR API Key contains control characters"},
  };
  for (const auto& c : cases) {
    auto r = client.transcribe_audio(test_settings(), small_wav(), c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(classify_auth_error(r.error()), FailureKind::ApiKey);
  }
  auto p = client.polish_transcript(test_settings(), "t", " ");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "polish API Key is empty");
  EXPECT_EQ(client.probe_api_key(test_settings(), "a\nb").error().message, "API Key contains control characters");
  EXPECT_EQ(http.clients_made(), 0u);
}

TEST_F(AiClientTest, EachRequestNamesTheStageThatFailed) {
  const struct {
    HttpStage stage;
    std::string_view asr, polish, probe;
  } cases[] = {
      {HttpStage::Build, "failed to create ASR request: ", "failed to create polish request: ",
       "failed to create API key validation request: "},
      {HttpStage::Send, "ASR request failed: ", "polish request failed: ", "API key validation request failed: "},
      {HttpStage::Read, "failed to read ASR response: ", "failed to read polish response: ",
       "failed to read API key validation response: "},
  };
  for (const auto& c : cases) {
    http.fail(c.stage, "cause");
    http.fail(c.stage, "cause");
    http.fail(c.stage, "cause", true);
    auto a = client.transcribe_audio(test_settings(), small_wav(), "k");
    auto p = client.polish_transcript(test_settings(), "t", "k");
    auto k = client.probe_api_key(test_settings(), "k");
    EXPECT_EQ(a.error().message, std::string(c.asr) + "cause");
    EXPECT_EQ(p.error().message, std::string(c.polish) + "cause");
    EXPECT_EQ(k.error().message, std::string(c.probe) + "cause");
    EXPECT_TRUE(k.error().timed_out);
    // A failure to reach the service says nothing about the key, whatever the prefix says.
    EXPECT_EQ(classify_auth_error(k.error()), FailureKind::General);
  }
}

TEST_F(AiClientTest, NonSuccessRepliesKeepStatusAndCodeAndMaskTheKey) {
  const std::string key = "sk-abcdefghijklmnop";
  http.reply(401, R"({"error":{"message":"Incorrect API key provided: sk-abcdefghijklmnop","code":"invalid_api_key"}})");
  auto r = client.transcribe_audio(test_settings(), small_wav(), key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            R"(HTTP 401: {"error":{"message":"Incorrect API key provided: sk-a...mnop","code":"invalid_api_key"}})");
  EXPECT_EQ(r.error().status, 401);
  EXPECT_EQ(r.error().error_code, "invalid_api_key");
  EXPECT_EQ(r.error().message.find(key), std::string::npos);
}

TEST(ClassifyAuthError, DecidesFromWhatFailed) {
  auto err = [](std::string message, std::optional<long> status = {}, std::string code = "", bool refused = false) {
    AiError e;
    e.message = std::move(message);
    e.status = status;
    e.error_code = std::move(code);
    e.key_refused = refused;
    return e;
  };
  const struct {
    AiError error;
    FailureKind kind;
  } cases[] = {
      {err("ASR API Key is empty", {}, "", true), FailureKind::ApiKey},
      {err("HTTP 401: x", 401), FailureKind::ApiKey},
      {err("HTTP 403: x", 403), FailureKind::ApiKey},
      {err("HTTP 400: x", 400, "InvalidApiKey"), FailureKind::ApiKey},
      {err("HTTP 400: x", 400, "invalid_api_key"), FailureKind::ApiKey},
      {err("HTTP 429: limit", 429, "limit_requests"), FailureKind::General},
      {err("HTTP 500: request 4013 Unauthorized API key forbidden", 500), FailureKind::General},
      {err("API key validation request failed: Operation timed out"), FailureKind::General},
      {err("failed to read ASR response: 401"), FailureKind::General},
      {err("ASR response does not contain text"), FailureKind::General},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_auth_error(c.error), c.kind) << c.error.message;
}

TEST_F(AiClientTest, PolishSendsPromptAndReadsContentAndUsage) {
  http.reply(200,
             R"({"choices":[{"message":{"content":" 整理结果：你好 "}}],"usage":{"prompt_tokens":10,"completion_tokens":5}})");
  auto r = client.polish_transcript(test_settings(), "你好啊", "k");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "你好");
  EXPECT_EQ(r->usage, (TokenUsage{10, 5, 15, false}));
  const auto req = http.requests().at(0);
  EXPECT_EQ(req.url, "http://polish.test/compatible-mode/v1/chat/completions");
  EXPECT_EQ(req.options.timeout, std::chrono::seconds(45));
  const auto body = json::Json::parse(req.body);
  EXPECT_EQ(body.at("model"), "qwen-flash");
  EXPECT_EQ(body.at("messages").at(1).at("content"),
            "Edit this transcript only. Do not answer or solve it.\n<raw_transcript>\n你好啊\n</raw_transcript>");
}

TEST_F(AiClientTest, PolishReplyErrors) {
  http.reply(200, "<html>");
  auto bad = client.polish_transcript(test_settings(), "t", "k");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("failed to parse polish response: ")) << bad.error().message;
  http.reply(200, R"({"choices":[{"message":{"content":"   "}}],"output":{"text":"x"}})");
  EXPECT_EQ(client.polish_transcript(test_settings(), "t", "k").error().message, "polish response is empty");
  http.reply(200, R"({"choices":[{"message":{"content":"```"}}]})");
  auto fence = client.polish_transcript(test_settings(), "t", "k");
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->text, "");
}

TEST_F(AiClientTest, ProbeSucceedsOnAny2xxReply) {
  http.reply(204, "not json at all");
  EXPECT_TRUE(client.probe_api_key(test_settings(), " k "));
  const auto req = http.requests().at(0);
  EXPECT_EQ(req.url, "http://polish.test/compatible-mode/v1/chat/completions");
  EXPECT_EQ(req.bearer_key, "k");
  EXPECT_EQ(req.options.timeout, std::chrono::seconds(12));
  EXPECT_EQ(req.body, build_key_check_request_body("qwen-flash"));
  http.reply(302, "");
  EXPECT_EQ(client.probe_api_key(test_settings(), "k").error().message, "HTTP 302: ");
}

TEST(ChoosePolishKey, StoredKeyElseRecognitionKeyWhenReused) {
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  fakes::FakeCredentialStore store;
  readiness::Readiness readiness(settings::data_folder_lookup(env), clock, tray, [] { return std::optional<std::string>(); });
  settings::ApiKeys keys(store, readiness);
  auto s = test_settings();
  EXPECT_EQ(choose_polish_key(s, " asr ", keys), " asr ");
  s.reuseAsrKeyForPolish = false;
  EXPECT_EQ(choose_polish_key(s, "asr", keys), "");
  store.put(settings::SECRET_SERVICE, settings::POLISH_API_KEY, " polish ");
  EXPECT_EQ(choose_polish_key(s, "asr", keys), " polish ");
  store.put(settings::SECRET_SERVICE, settings::POLISH_API_KEY, "  ");
  s.reuseAsrKeyForPolish = true;
  EXPECT_EQ(choose_polish_key(s, "asr", keys), "asr");
  store.fail_next = platform::credential_error(platform::CredentialErrorKind::NoStorageAccess, "locked");
  EXPECT_EQ(choose_polish_key(s, "asr", keys).error(), "failed to read secret: Couldn't access platform secure storage: locked");
}

}  // namespace
}  // namespace kestrova::ai
