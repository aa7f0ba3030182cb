#pragma once
// The one voice input that can exist at a time (VOICE_SESSION, RECORDING_ACTIVE) and every
// operation that moves it from one phase to the next, the pipeline after a stop included.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "settings/api_keys.hpp"
#include "settings/settings_commands.hpp"
#include "readiness/readiness.hpp"
#include "voice/voice_ports.hpp"
#include "voice/voice_status.hpp"

namespace kestrova::voice {

inline constexpr std::string_view RECORDING_MESSAGE = "录音中，再按一次右 Alt 结束";
inline constexpr std::string_view TRANSCRIBING_MESSAGE = "正在转写语音";
inline constexpr std::string_view CANCELLED_MESSAGE = "录音已取消";
// A start refused because the last key check reached no verdict.
inline constexpr std::string_view KEY_CHECK_FAILED_REFUSAL = "API Key 检测失败，请重新检测";
// How long a microphone opened at the hotkey's key-down waits for the release. A release that
// never comes (a lost key event, the hotkey changed while held) must not keep it open.
inline constexpr std::chrono::milliseconds EARLY_RECORDING_LIMIT{60'000};

class VoiceSession {
 public:
  VoiceSession(Runtime& runtime, readiness::Readiness& readiness, settings::ApiKeys& keys, const settings::SettingsCommands& settings,
               VoiceDeps deps);
  ~VoiceSession();
  VoiceSession(const VoiceSession&) = delete;
  VoiceSession& operator=(const VoiceSession&) = delete;

  // Checks the preconditions, saves the paste target, starts the recorder: the "recording"
  // status, or the refusal / the recorder's error text. Worker thread.
  Result<VoiceInputStatus> start_voice_input();
  // Starts, stops (and runs the pipeline to its end), or answers the current status while the
  // pipeline runs or another toggle is starting or stopping a recording. Worker thread.
  Result<VoiceInputStatus> toggle_voice_input();
  // The hotkey path: a toggle whose error text is shown through "setup-required".
  void on_hotkey_voice_toggle();
  // Starts on_hotkey_voice_toggle on the runtime and returns at once. Any thread.
  void spawn_voice_toggle();
  // The hotkey went down: opens the microphone at once, so that speech begun while the key is
  // still held is kept. The start that the release triggers takes this recording; when that start
  // is refused or never comes, the recording is dropped unheard: at the release, or
  // EARLY_RECORDING_LIMIT after the key-down. Returns at once.
  void prepare_voice_input();
  // Drops a recording opened by prepare_voice_input that no start has taken (the hotkey changed).
  void drop_prepared_voice_input();
  // For tests: a shorter wait for the release.
  void set_early_recording_limit(std::chrono::milliseconds limit) { early_limit_ = limit; }

  VoiceInputStatus complete_voice_input(VoicePhase phase, std::string message, std::string raw_text,
                                        std::string final_text);
  VoiceInputStatus fail_voice_input(std::string message, std::string raw_text, std::string final_text, FailureKind kind);

  // Ends a recording without delivering anything; other phases answer the status unchanged.
  Result<VoiceInputStatus> voice_input_cancel();
  VoiceInputStatus voice_input_get_status() const;
  std::string current_voice_phase_name() const;

  // RECORDING_ACTIVE: read without the lock by the keyboard hook.
  bool recording_active() const { return recording_active_.load(); }
  // Told (outside any lock, on the changing thread) each time RECORDING_ACTIVE changes.
  void set_recording_active_listener(std::function<void(bool)> listener);

  // Everything after a stop: recorder stop, recognition, polish, delivery, usage, final status.
  VoiceInputStatus run_voice_pipeline(std::unique_ptr<Recording> recording);

 private:
  class FlagGuard;
  Result<VoiceInputStatus> stop_voice_input(FlagGuard& guard);
  VoiceInputStatus store_and_emit(VoiceInputStatus status);
  void set_recording_active(bool active);
  Result<std::string> start_refusal();
  struct EarlyRecording;
  std::shared_ptr<EarlyRecording> detach_early_recording();
  std::unique_ptr<Recording> take_early_recording();
  void drop_early_recording();
  static void discard(EarlyRecording& early);

  Runtime& runtime_;
  readiness::Readiness& readiness_;
  settings::ApiKeys& keys_;
  const settings::SettingsCommands& settings_;
  VoiceDeps deps_;

  mutable std::mutex mutex_;  // VOICE_SESSION
  std::unique_ptr<Recording> recorder_;
  std::shared_ptr<EarlyRecording> early_;  // opened by prepare_voice_input, not yet taken
  std::chrono::milliseconds early_limit_ = EARLY_RECORDING_LIMIT;
  VoiceInputStatus status_;
  std::atomic<bool> recording_active_{false};
  // Set while one toggle starts or stops a recording; other toggles answer the status meanwhile.
  std::atomic<bool> toggling_{false};

  std::mutex listener_mutex_;
  std::function<void(bool)> recording_listener_;
};

}  // namespace kestrova::voice
