#pragma once
// A voice session over fakes: recorder, requests, delivery and usage log record every call into
// one ordered log, so tests can check what happened and in which order.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "settings/api_keys.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings_commands.hpp"
#include "readiness/readiness.hpp"
#include "voice/voice_session.hpp"

namespace kestrova::fakes {

// A WAV of `samples` silent 16 kHz mono samples.
inline voice::WavBytes make_wav(std::size_t samples) {
  voice::WavBytes w(44 + 2 * samples, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(w.data(), "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(36 + 2 * samples));
  std::memcpy(w.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  w[20] = 1;
  w[22] = 1;
  put32(24, 16000);
  put32(28, 32000);
  w[32] = 2;
  w[34] = 16;
  std::memcpy(w.data() + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(2 * samples));
  return w;
}

class VoiceLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  // Waits up to five seconds for an entry.
  bool wait_for(const std::string& entry) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Scripted behaviour of the fakes. Guarded by the harness's mutex where tests change it while a
// session runs.
struct VoiceScript {
  std::string start_error;                     // recorder start fails with this text when set
  voice::WavBytes wav = make_wav(16000);       // what the recorder's stop gives
  std::string stop_error;                      // the stop fails with this text when set
  bool stop_throws = false;
  std::expected<std::string, voice::RequestError> transcript = std::string("你好世界");
  // What the parts of a long recording give, in order; parts beyond the list give "另一段".
  std::vector<std::expected<std::string, voice::RequestError>> part_transcripts;
  bool filler = false;  // every transcript counts as filler (else only real filler does)
  Result<std::string> polish_key = std::string("polish-key");
  Result<voice::PolishResult> polished = voice::PolishResult{"你好，世界。", {10, 5, 15, false}};
  Result<voice::DeliveryOutcome> delivery = voice::DeliveryOutcome::Pasted;
};

class FakeRecording final : public voice::Recording {
 public:
  FakeRecording(VoiceLog& log, const VoiceScript& script, std::shared_ptr<std::mutex> gate,
                std::shared_ptr<std::atomic<int>> live)
      : log_(log), script_(script), gate_(std::move(gate)), live_(std::move(live)) {
    ++*live_;
  }
  ~FakeRecording() override {
    if (!stopped_) log_.add("recorder dropped");
    --*live_;  // last: the harness may go once no recording is left
  }
  Result<voice::WavBytes> stop() override {
    std::lock_guard wait(*gate_);  // a test holds the gate to keep the stop running
    stopped_ = true;
    log_.add("recorder stop");
    if (script_.stop_throws) throw std::runtime_error("stop exploded");
    if (!script_.stop_error.empty()) return fail(script_.stop_error);
    return script_.wav;
  }

 private:
  VoiceLog& log_;
  VoiceScript script_;
  std::shared_ptr<std::mutex> gate_;
  std::shared_ptr<std::atomic<int>> live_;
  bool stopped_ = false;
};

// Everything a VoiceSession needs, with a valid key, a microphone and a good microphone check.
struct VoiceHarness {
  TempDir dir;
  FakeEnvironment env;
  FakeClock clock;
  FakeTray tray;
  FakeCredentialStore store;
  RecordingEventSink events;
  VoiceLog log;
  // "called" each time a recorder start is called, before it waits at the start gate.
  VoiceLog start_calls;
  VoiceScript script;
  std::optional<std::string> device = std::string("Built-in Microphone");
  std::shared_ptr<std::mutex> stop_gate = std::make_shared<std::mutex>();
  std::shared_ptr<std::mutex> start_gate = std::make_shared<std::mutex>();
  std::shared_ptr<std::atomic<int>> live_recordings = std::make_shared<std::atomic<int>>(0);
  std::vector<voice::VoiceInputStatus> emitted;
  std::vector<voice::UsageRecord> usage;
  std::vector<std::string> setup_required;
  std::atomic<std::size_t> parts_sent{0};
  std::mutex mutex;

  readiness::Readiness readiness{settings::data_folder_lookup(env), clock, tray, [this] { return device; }};
  settings::ApiKeys keys{store, readiness};
  settings::SettingsCommands settings{env, readiness, events};
  Runtime runtime{2, 2};
  voice::VoiceSession session{runtime, readiness, keys, settings, deps()};

  VoiceHarness() {
    env.set("LOCALAPPDATA", dir.path().string());
    store.put(settings::SECRET_SERVICE, settings::ASR_API_KEY, "asr-key");
    readiness.set_api_key_state(readiness::ApiKeyState::Valid);
    readiness.set_voice_health_state(readiness::VoiceHealthState::Good);
  }
  ~VoiceHarness() {
    runtime.shutdown();
    (void)session.voice_input_cancel();
    // A cancelled recording is stopped on a thread of its own.
    for (int i = 0; i < 5000 && live_recordings->load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<voice::VoiceInputStatus> statuses() {
    std::lock_guard lock(mutex);
    return emitted;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& s : statuses()) out.emplace_back(voice::phase_name(s.phase));
    return out;
  }
  VoiceScript current_script() {
    std::lock_guard lock(mutex);
    return script;
  }

  voice::VoiceDeps deps() {
    voice::VoiceDeps d;
    d.start_recording = [this]() -> Result<std::unique_ptr<voice::Recording>> {
      start_calls.add("called");
      std::lock_guard wait(*start_gate);  // a test holds the gate to keep the start running
      auto s = current_script();
      log.add("recorder start");
      if (!s.start_error.empty()) return fail(s.start_error);
      return std::make_unique<FakeRecording>(log, s, stop_gate, live_recordings);
    };
    d.capture_paste_target = [this](bool refresh) { log.add(refresh ? "refresh target" : "save target"); };
    d.emit_voice_status = [this](const voice::VoiceInputStatus& s) {
      {
        std::lock_guard lock(mutex);
        emitted.push_back(s);
      }
      log.add("indicator-status " + std::string(voice::phase_name(s.phase)));
    };
    d.emit_setup_required = [this](const std::string& text) {
      {
        std::lock_guard lock(mutex);
        setup_required.push_back(text);
      }
      log.add("setup-required " + text);
    };
    d.transcribe_audio = [this](const settings::AiSettings&, voice::WavBytes wav,
                                const std::string& key) -> std::expected<std::string, voice::RequestError> {
      log.add("transcribe " + std::to_string(wav.size()) + " " + key);
      return current_script().transcript;
    };
    d.transcribe_audio_part = [this](const settings::AiSettings&, const audio::WavPart& part,
                                     const std::string& key) -> std::expected<std::string, voice::RequestError> {
      const bool whole_wav = part.header == audio::wav_header(part.data.size() / 2);
      log.add("transcribe part " + std::to_string(part.data.size() / 2) + (whole_wav ? " " : " (bad header) ") + key);
      const auto s = current_script();
      const std::size_t n = parts_sent++;
      return n < s.part_transcripts.size() ? s.part_transcripts[n] : std::string("另一段");
    };
    d.is_filler_transcript = [this](std::string_view t) { return current_script().filler || ai::is_filler_transcript(t); };
    d.choose_polish_key = [this](const settings::AiSettings&, const std::string& asr_key) -> Result<std::string> {
      log.add("choose polish key " + asr_key);
      return current_script().polish_key;
    };
    d.polish_transcript = [this](const settings::AiSettings&, const std::string& t,
                                 const std::string& key) -> Result<voice::PolishResult> {
      log.add("polish " + t + " " + key);
      return current_script().polished;
    };
    d.paste_text = [this](const std::string& text) -> Result<voice::DeliveryOutcome> {
      log.add("paste " + text);
      return current_script().delivery;
    };
    d.wav_duration_ms = [](const voice::WavBytes& w) -> std::optional<std::uint64_t> {
      if (w.size() < 44) return std::nullopt;
      return (w.size() - 44) / 32;
    };
    d.record_usage = [this](const voice::UsageRecord& r) {
      {
        std::lock_guard lock(mutex);
        usage.push_back(r);
      }
      log.add("usage-stats-updated " + r.result);
    };
    return d;
  }
};

}  // namespace kestrova::fakes
