#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.hpp"
#include "fakes/fake_voice.hpp"

namespace kestrova::voice {
namespace {

using fakes::VoiceHarness;

// Starts a recording and stops it: the final status of the pipeline.
VoiceInputStatus run_once(VoiceHarness& h) {
  auto started = h.session.toggle_voice_input();
  EXPECT_TRUE(started);
  h.log.clear();
  auto done = h.session.toggle_voice_input();
  EXPECT_TRUE(done);
  return done ? *done : VoiceInputStatus{};
}

bool logged_prefix(VoiceHarness& h, std::string_view prefix) {
  for (const auto& e : h.log.entries())
    if (e.starts_with(prefix)) return true;
  return false;
}

TEST(VoicePipeline, DeliversThePolishedTextAndLogsUsageFirst) {
  VoiceHarness h;
  auto s = run_once(h);
  EXPECT_EQ(s.phase, VoicePhase::Pasted);
  EXPECT_EQ(s.message, "已粘贴");
  EXPECT_EQ(s.rawText, "你好世界");
  EXPECT_EQ(s.finalText, "你好，世界。");
  EXPECT_EQ(s.failureKind, std::nullopt);
  EXPECT_EQ(h.log.entries(),
            (std::vector<std::string>{"refresh target", "indicator-status transcribing", "recorder stop",
                                      "transcribe 32044 asr-key", "indicator-status polishing",
                                      "choose polish key asr-key", "polish 你好世界 polish-key", "paste 你好，世界。",
                                      "usage-stats-updated pasted", "indicator-status pasted"}));
  EXPECT_EQ(h.statuses()[2].message, "正在整理文本");
  EXPECT_EQ(h.statuses()[2].rawText, "你好世界");
  ASSERT_EQ(h.usage.size(), 1u);
  EXPECT_EQ(h.usage[0].audio_ms, 1000u);
  EXPECT_EQ(h.usage[0].output_chars, 6u);  // characters, not bytes
  EXPECT_EQ(h.usage[0].usage, (TokenUsage{10, 5, 15, false}));
  EXPECT_EQ(h.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_EQ(h.tray.state(), 2);
}

TEST(VoicePipeline, HeaderOnlyRecordingEndsSilent) {
  VoiceHarness h;
  h.script.wav = fakes::make_wav(0);
  auto s = run_once(h);
  EXPECT_EQ(json::to_compact(to_json(s)),
            R"({"phase":"failed","message":"没有录到有效语音","rawText":"","finalText":"","failureKind":"silent"})");
  EXPECT_FALSE(logged_prefix(h, "transcribe"));
  EXPECT_FALSE(h.readiness.voice_health_valid());

  VoiceHarness g;
  g.script.wav.resize(45);
  EXPECT_EQ(run_once(g).phase, VoicePhase::Pasted);
}

TEST(VoicePipeline, RecorderStopFailures) {
  VoiceHarness h;
  h.script.stop_error = "recording thread ended unexpectedly";
  auto s = run_once(h);
  EXPECT_EQ(s.message, "recording thread ended unexpectedly");
  EXPECT_EQ(s.failureKind, FailureKind::General);

  VoiceHarness g;
  g.script.stop_throws = true;
  auto t = run_once(g);
  EXPECT_EQ(t.message, "停止录音失败: stop exploded");
  EXPECT_EQ(t.failureKind, FailureKind::General);
}

TEST(VoicePipeline, UnreadableRecognitionKeyEndsGeneral) {
  VoiceHarness h;
  ASSERT_TRUE(h.session.toggle_voice_input());
  h.store.fail_next = platform::credential_error(platform::CredentialErrorKind::PlatformFailure);
  auto s = h.session.toggle_voice_input();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->phase, VoicePhase::Failed);
  EXPECT_TRUE(s->message.starts_with("failed to read secret: ")) << s->message;
  EXPECT_EQ(s->failureKind, FailureKind::General);
  EXPECT_FALSE(logged_prefix(h, "transcribe"));
}

TEST(VoicePipeline, AuthenticationFailureMarksTheKeyInvalid) {
  VoiceHarness h;
  h.script.transcript = std::unexpected(RequestError{"HTTP 401: Incorrect API key provided.", FailureKind::ApiKey});
  auto s = run_once(h);
  EXPECT_EQ(s.message, "语音识别失败: HTTP 401: Incorrect API key provided.");
  EXPECT_EQ(s.failureKind, FailureKind::ApiKey);
  EXPECT_EQ(s.rawText, "");
  EXPECT_EQ(h.readiness.api_key_state(), readiness::ApiKeyState::Invalid);
  EXPECT_EQ(h.readiness.voice_health_state(), readiness::VoiceHealthState::Attention);
  EXPECT_EQ(h.tray.calls(), (std::vector<std::string>{"state 3", "text Qwen API Key 无效", "state 3", "text 错误"}));
  EXPECT_FALSE(logged_prefix(h, "paste"));
  EXPECT_TRUE(h.usage.empty());
}

TEST(VoicePipeline, GeneralRecognitionFailureKeepsTheKeyValid) {
  VoiceHarness h;
  h.script.transcript = std::unexpected(RequestError{"request timed out", FailureKind::General});
  auto s = run_once(h);
  EXPECT_EQ(s.message, "语音识别失败: request timed out");
  EXPECT_EQ(s.failureKind, FailureKind::General);
  EXPECT_EQ(h.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_EQ(h.tray.calls(), (std::vector<std::string>{"state 3", "text 错误"}));
}

TEST(VoicePipeline, FillerOnlyTranscriptLeavesTheClipboard) {
  VoiceHarness h;
  h.script.transcript = std::string("嗯嗯");
  h.script.filler = true;
  auto s = run_once(h);
  EXPECT_EQ(s.message, "没有识别到有效内容，剪贴板未覆盖");
  EXPECT_EQ(s.rawText, "嗯嗯");
  EXPECT_EQ(s.failureKind, FailureKind::Silent);
  EXPECT_EQ(h.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_FALSE(logged_prefix(h, "polish"));
  EXPECT_FALSE(logged_prefix(h, "paste"));
  EXPECT_TRUE(h.usage.empty());
}

TEST(VoicePipeline, PolishFailureDeliversTheRawTranscript) {
  const Result<PolishResult> failures[] = {fail("polish API Key is empty"), PolishResult{" \u3000\n", {3, 4, 7, false}}};
  for (const auto& failure : failures) {
    VoiceHarness h;
    h.script.polished = failure;
    auto s = run_once(h);
    EXPECT_EQ(s.phase, VoicePhase::Pasted);
    EXPECT_EQ(s.finalText, "你好世界");
    EXPECT_TRUE(logged_prefix(h, "paste 你好世界"));
    ASSERT_EQ(h.usage.size(), 1u);
    EXPECT_EQ(h.usage[0].usage, (TokenUsage{0, 0, 0, true}));
    for (const auto& st : h.statuses()) EXPECT_EQ(st.message.find("polish"), std::string::npos);
  }
}

// U+0000 cuts the text on the clipboard: the delivered text, the status and the usage line's
// character count hold none of it.
TEST(VoicePipeline, RemovesNulFromWhatIsDelivered) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string transcript;
    Result<PolishResult> polished;
    std::string raw, delivered;
  };
  const Case cases[] = {
      {"in the polished text", "你好世界", PolishResult{"你好\0世界。\0"s, {10, 5, 15, false}}, "你好世界", "你好世界。"},
      {"in the transcript", "\0你好\0世界 "s, fail("polish API Key is empty"), "你好世界", "你好世界"},
      {"only in a polished text", "你好世界", PolishResult{"\0 \0"s, {10, 5, 15, false}}, "你好世界", "你好世界"},
  };
  for (const auto& c : cases) {
    VoiceHarness h;
    h.script.transcript = c.transcript;
    h.script.polished = c.polished;
    auto s = run_once(h);
    EXPECT_EQ(s.phase, VoicePhase::Pasted) << c.name;
    EXPECT_EQ(s.rawText, c.raw) << c.name;
    EXPECT_EQ(s.finalText, c.delivered) << c.name;
    auto log = h.log.entries();
    EXPECT_NE(std::find(log.begin(), log.end(), "polish " + c.raw + " polish-key"), log.end()) << c.name;
    EXPECT_NE(std::find(log.begin(), log.end(), "paste " + c.delivered), log.end()) << c.name;
    ASSERT_EQ(h.usage.size(), 1u) << c.name;
    EXPECT_EQ(h.usage[0].output_chars, text::code_point_count(c.delivered)) << c.name;
  }
}

TEST(VoicePipeline, UnreadablePolishKeyEndsGeneral) {
  VoiceHarness h;
  h.script.polish_key = fail("failed to read secret: keyring locked");
  auto s = run_once(h);
  EXPECT_EQ(s.message, "failed to read secret: keyring locked");
  EXPECT_EQ(s.rawText, "你好世界");
  EXPECT_EQ(s.failureKind, FailureKind::General);
  EXPECT_FALSE(logged_prefix(h, "paste"));
}

TEST(VoicePipeline, DeliveryOutcomes) {
  struct Case {
    Result<DeliveryOutcome> delivery;
    VoicePhase phase;
    std::string message;
    std::optional<FailureKind> kind;
    std::string usage;
  };
  const Case cases[] = {
      {DeliveryOutcome::Pasted, VoicePhase::Pasted, "已粘贴", std::nullopt, "pasted"},
      {DeliveryOutcome::Copied, VoicePhase::Copied, "已复制", std::nullopt, "copied"},
      {DeliveryOutcome::PasteFailed, VoicePhase::Failed, "粘贴失败", std::nullopt, "paste_failed"},
      {fail("clipboard unavailable"), VoicePhase::Failed, "复制到剪贴板失败: clipboard unavailable", FailureKind::General,
       "paste_failed"},
  };
  for (const auto& c : cases) {
    VoiceHarness h;
    h.script.delivery = c.delivery;
    auto s = run_once(h);
    EXPECT_EQ(s.phase, c.phase) << c.message;
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.failureKind, c.kind);
    EXPECT_EQ(s.finalText, "你好，世界。");
    ASSERT_EQ(h.usage.size(), 1u);
    EXPECT_EQ(h.usage[0].result, c.usage);
    auto log = h.log.entries();
    EXPECT_EQ(log[log.size() - 2], "usage-stats-updated " + c.usage);
    // Neither a paste that did not work nor a clipboard error says anything about the microphone.
    EXPECT_EQ(h.readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  }
}

constexpr std::size_t MINUTE = 60 * 16'000;

std::vector<std::string> recognition_calls(VoiceHarness& h) {
  std::vector<std::string> out;
  for (const auto& e : h.log.entries())
    if (e.starts_with("transcribe")) out.push_back(e);
  return out;
}

TEST(VoicePipeline, ThreeMinutesGoWholeAsOneRequest) {
  VoiceHarness h;
  h.script.wav = fakes::make_wav(3 * MINUTE);
  EXPECT_EQ(run_once(h).phase, VoicePhase::Pasted);
  EXPECT_EQ(recognition_calls(h), (std::vector<std::string>{"transcribe 5760044 asr-key"}));
}

TEST(VoicePipeline, LongerRecordingsAreRecognisedInPartsAndJoined) {
  VoiceHarness h;
  h.script.wav = fakes::make_wav(7 * MINUTE);  // silent: every cut 50 ms before its mark
  h.script.part_transcripts = {std::string("先说需求"), std::string("用 API v2"), std::string("3 个接口")};
  h.script.polished = fail("polish request failed: offline");
  auto s = run_once(h);
  EXPECT_EQ(s.phase, VoicePhase::Pasted);
  EXPECT_EQ(s.rawText, "先说需求用 API v2 3 个接口");
  EXPECT_EQ(recognition_calls(h),
            (std::vector<std::string>{"transcribe part 2879200 asr-key", "transcribe part 2879200 asr-key",
                                      "transcribe part 961600 asr-key"}));
  EXPECT_TRUE(logged_prefix(h, "paste 先说需求用 API v2 3 个接口"));
  // One voice input, one usage line, for the whole length.
  ASSERT_EQ(h.usage.size(), 1u);
  EXPECT_EQ(h.usage[0].audio_ms, 420'000u);
  EXPECT_EQ(h.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_EQ(h.phases(), (std::vector<std::string>{"recording", "transcribing", "polishing", "pasted"}));
}

TEST(VoicePipeline, PartsThatHeardNothingAreLeftOut) {
  using Parts = std::vector<std::expected<std::string, RequestError>>;
  const struct {
    Parts parts;
    std::string raw;  // empty: the run ends as an empty transcript does
  } cases[] = {
      {Parts{std::string(""), std::string("嗯。"), std::string("好的")}, "好的"},
      {Parts{std::string("第一段"), std::string(""), std::string("第三段")}, "第一段第三段"},
      {Parts{std::string(""), std::string("啊 啊!"), std::string("")}, ""},
  };
  for (const auto& c : cases) {
    VoiceHarness h;
    h.script.wav = fakes::make_wav(7 * MINUTE);
    h.script.part_transcripts = c.parts;
    auto s = run_once(h);
    EXPECT_EQ(recognition_calls(h).size(), 3u);
    if (c.raw.empty()) {
      EXPECT_EQ(s.message, "语音识别失败: ASR response does not contain text");
      EXPECT_EQ(s.failureKind, FailureKind::General);
      EXPECT_FALSE(logged_prefix(h, "polish"));
      EXPECT_TRUE(h.usage.empty());
    } else {
      EXPECT_EQ(s.phase, VoicePhase::Pasted) << s.message;
      EXPECT_EQ(s.rawText, c.raw);
    }
  }
}

TEST(VoicePipeline, AFailingPartFailsTheRunAsOneRequestDoes) {
  const struct {
    RequestError error;
    std::vector<std::string> tray;
    readiness::ApiKeyState key_state;
  } cases[] = {
      {{"HTTP 500: busy", FailureKind::General}, {"state 3", "text 错误"}, readiness::ApiKeyState::Valid},
      {{"HTTP 401: Incorrect API key provided.", FailureKind::ApiKey},
       {"state 3", "text Qwen API Key 无效", "state 3", "text 错误"},
       readiness::ApiKeyState::Invalid},
  };
  for (const auto& c : cases) {
    VoiceHarness h;
    h.script.wav = fakes::make_wav(7 * MINUTE);
    h.script.part_transcripts = {std::string("第一段"), std::unexpected(c.error)};
    auto s = run_once(h);
    EXPECT_EQ(json::to_compact(to_json(s)),
              json::to_compact(to_json(VoiceInputStatus{VoicePhase::Failed, "语音识别失败: " + c.error.message, "", "",
                                                        c.error.kind})));
    EXPECT_EQ(recognition_calls(h).size(), 2u);  // the third part is not sent
    EXPECT_EQ(h.tray.calls(), c.tray);
    EXPECT_EQ(h.readiness.api_key_state(), c.key_state);
    EXPECT_FALSE(logged_prefix(h, "paste"));
    EXPECT_TRUE(h.usage.empty());
  }
}

TEST(VoicePipeline, RecognitionWithoutAGoodMicrophoneLeavesTheTray) {
  VoiceHarness h;
  ASSERT_TRUE(h.session.toggle_voice_input());
  h.readiness.set_voice_health_state(readiness::VoiceHealthState::Attention);
  h.readiness.set_api_key_state(readiness::ApiKeyState::Untested);
  h.script.delivery = DeliveryOutcome::PasteFailed;
  auto s = h.session.toggle_voice_input();
  ASSERT_TRUE(s);
  EXPECT_EQ(h.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_TRUE(h.tray.calls().empty());
}

}  // namespace
}  // namespace kestrova::voice
