// A long recording through the real pipeline: the voice session with the program's wiring, the
// libcurl client and the provider stand-in with the provider's limits. The recorder's stop gives
// a WAV made here (the microphone path is tested on its own); the text goes to a fake desktop.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ai/ai_client.hpp"
#include "app/voice_wiring.hpp"
#include "audio/recorder.hpp"
#include "common/runtime.hpp"
#include "fakes/fake_audio_host.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/fake_shell.hpp"
#include "paste/text_delivery.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings_commands.hpp"
#include "stand_in_process.hpp"
#include "usage/usage_log.hpp"
#include "voice/voice_session.hpp"

namespace kestrova {
namespace {

using testing::StandInProcess;

constexpr std::size_t MINUTE = 60 * 16'000;
constexpr platform::WindowHandle TARGET = 10;
const std::string KEY = "sk-kestrova-test";

class WavRecording final : public voice::Recording {
 public:
  explicit WavRecording(voice::WavBytes wav) : wav_(std::move(wav)) {}
  Result<voice::WavBytes> stop() override { return std::move(wav_); }

 private:
  voice::WavBytes wav_;
};

class Indicator final : public indicator::VoiceStatusPublisher {
 public:
  void emit_voice_status(const voice::VoiceInputStatus&) override {}
};

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Everything of one voice input but the microphone and the desktop.
struct Rig {
  fakes::TempDir dir;
  StandInProcess stand_in{{"--dump-wav", (dir.path() / "received").string()}};
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  fakes::FakeCredentialStore store;
  fakes::RecordingEventSink events;
  readiness::Readiness readiness{settings::data_folder_lookup(env), clock, tray, [] { return std::optional<std::string>("Mic"); }};
  settings::ApiKeys keys{store, readiness};
  settings::SettingsCommands settings{env, readiness, events};
  fakes::FakeDesktop desktop{&clock};
  fakes::FakeClipboard clipboard;
  paste::TextDelivery delivery{desktop, clipboard, clock};
  fakes::FakeAudioHost host;
  audio::InputDevices devices{host, [] { return settings::AudioPreferences{}; }};
  audio::Recorder recorder{devices, events};
  Indicator indicator;
  fakes::FakeShell shell;
  ai::AiClient ai_client{testing::redirect_to(stand_in, std::chrono::seconds(60))};
  usage::UsageLog usage{env, clock, events};
  voice::WavBytes recording;
  Runtime runtime{2, 2};
  voice::VoiceSession session{runtime, readiness, keys, settings, deps()};

  Rig() {
    env.set("LOCALAPPDATA", dir.path().string());
    store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, KEY);
    readiness.set_api_key_state(readiness::ApiKeyState::Valid);
    readiness.set_voice_health_state(readiness::VoiceHealthState::Good);
    desktop.add_window(TARGET, {.pid = 300, .class_name = "gedit", .title = "notes"});
    desktop.set_foreground_window(TARGET);
    clipboard.set_content("old content");
  }
  ~Rig() { runtime.shutdown(); }

  voice::VoiceDeps deps() {
    auto d = app::make_voice_deps({recorder, delivery, indicator, shell, ai_client, keys, usage});
    d.start_recording = [this]() -> Result<std::unique_ptr<voice::Recording>> {
      return std::make_unique<WavRecording>(recording);
    };
    return d;
  }

  voice::VoiceInputStatus speak(voice::WavBytes wav) {
    recording = std::move(wav);
    EXPECT_TRUE(session.toggle_voice_input());
    auto done = session.toggle_voice_input();
    EXPECT_TRUE(done);
    return done ? *done : voice::VoiceInputStatus{};
  }
  std::vector<json::Json> recognition_requests() {
    std::vector<json::Json> out;
    for (const auto& r : stand_in.requests())
      if (r.value("kind", "") == "asr") out.push_back(r);
    return out;
  }
  std::vector<std::string> usage_lines() {
    std::ifstream in(dir.path() / "Kestrova" / "usage-events.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST(LongRecording, ThreeMinutesGoWholeInOneRequest) {
  Rig rig;
  rig.stand_in.script(R"([{"text":"三分钟整。"}])");
  const voice::WavBytes wav = testing::make_wav(3 * MINUTE);
  const auto s = rig.speak(wav);
  EXPECT_EQ(voice::phase_name(s.phase), "pasted") << s.message;
  EXPECT_EQ(rig.clipboard.content(), "三分钟整。");
  const auto asr = rig.recognition_requests();
  ASSERT_EQ(asr.size(), 1u);
  // The recorder's WAV itself, byte for byte, as before long recordings were cut.
  EXPECT_EQ(read_file(asr[0].at("audio").at("dump_file").get<std::string>()), wav);
}

TEST(LongRecording, SevenMinutesGoInThreePartsAndArePastedAsOneText) {
  Rig rig;
  rig.stand_in.script(R"([{"text":"先说需求，"},{"text":"再用 API v2"},{"text":"3 个接口就够了。"}])");
  const voice::WavBytes wav = testing::make_wav(7 * MINUTE);
  const auto s = rig.speak(wav);
  EXPECT_EQ(voice::phase_name(s.phase), "pasted") << s.message;
  EXPECT_EQ(s.rawText, "先说需求，再用 API v2 3 个接口就够了。");
  // The stand-in's polish gives the transcript back as it is.
  EXPECT_EQ(rig.clipboard.content(), "先说需求，再用 API v2 3 个接口就够了。");

  const auto asr = rig.recognition_requests();
  ASSERT_EQ(asr.size(), 3u);
  std::vector<std::uint8_t> received;
  for (const auto& r : asr) {
    EXPECT_EQ(r.at("status"), 200);
    EXPECT_EQ(r.at("authorization"), "Bearer " + KEY);
    const auto& audio = r.at("audio");
    EXPECT_LE(audio.at("data_url_bytes").get<std::size_t>(), 10'485'760u);
    EXPECT_LE(audio.at("duration_ms").get<std::uint64_t>(), 180'000u);
    EXPECT_EQ(audio.at("valid_wav"), true);
    const auto part = read_file(audio.at("dump_file").get<std::string>());
    received.insert(received.end(), part.begin() + 44, part.end());
  }
  // In order, and not a sample dropped or sent twice.
  EXPECT_TRUE(received.size() == wav.size() - 44 && std::equal(received.begin(), received.end(), wav.begin() + 44));

  const auto lines = rig.usage_lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto event = json::Json::parse(lines[0]);
  EXPECT_EQ(event.at("audioMs"), 420'000);
  EXPECT_DOUBLE_EQ(event.at("asrCostCny").get<double>(), 420.0 * 0.00022);
}

TEST(LongRecording, AFailingSecondPartFailsTheRunAndPastesNothing) {
  Rig rig;
  rig.stand_in.script(R"([{"text":"第一段"},{"status":500,"error_message":"The service is busy."}])");
  const auto s = rig.speak(testing::make_wav(7 * MINUTE));
  EXPECT_EQ(voice::phase_name(s.phase), "failed");
  EXPECT_TRUE(s.message.starts_with("语音识别失败: HTTP 500: ")) << s.message;
  EXPECT_NE(s.message.find("The service is busy."), std::string::npos);
  EXPECT_EQ(s.failureKind, voice::FailureKind::General);
  EXPECT_EQ(s.rawText, "");
  // The first part and the failing second one; no third part and no polish request.
  EXPECT_EQ(rig.stand_in.requests().size(), 2u);
  EXPECT_EQ(rig.clipboard.writes(), 0);
  EXPECT_TRUE(rig.desktop.key_events().empty());
  EXPECT_TRUE(rig.usage_lines().empty());
}

}  // namespace
}  // namespace kestrova
