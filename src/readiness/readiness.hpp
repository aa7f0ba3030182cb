#pragma once
// Whether a voice input may start: the API key check state, the microphone check state, the tray
// picture and tooltip that show them, and the remembered passed microphone check
// "voice-health.json". Every change of readiness goes through one of the named transitions, which
// write the file first, then the states, then the tray.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/ports.hpp"
#include "common/result.hpp"
#include "platform/clock.hpp"

namespace kestrova::readiness {

// API_KEY_STATE.
enum class ApiKeyState : std::uint8_t {
  Untested = 0,  // no check since the program started
  Testing = 1,   // a check runs, or the key was just stored or cleared
  Valid = 2,
  Invalid = 3,   // the provider refused the key
  Unverified = 4,  // the last check reached no verdict (network, TLS, timeout, service error)
};

// VOICE_HEALTH_STATE.
enum class VoiceHealthState : std::uint8_t { Pending = 0, Good = 1, Attention = 2 };

// How a voice input failed.
enum class FailureKind : std::uint8_t { Silent = 0, ApiKey = 1, General = 2 };

inline constexpr std::int64_t VOICE_HEALTH_MAX_AGE_SECONDS = 2'592'000;

// Tray tooltip texts of the readiness states.
inline constexpr std::string_view TRAY_CHECKING = "正在检测";
inline constexpr std::string_view TRAY_TO_CONFIGURE = "待配置";
inline constexpr std::string_view TRAY_TEST_MICROPHONE = "请测试麦克风";
inline constexpr std::string_view TRAY_READY = "语音输入已就绪";
inline constexpr std::string_view TRAY_ERROR = "错误";
inline constexpr std::string_view TRAY_KEY_INVALID = "Qwen API Key 无效";
inline constexpr std::string_view TRAY_KEY_CHECK_FAILED = "API Key 检测失败";
inline constexpr std::string_view TRAY_NO_MICROPHONE = "没有可用麦克风";

struct VoiceHealthConfig {
  std::optional<std::uint64_t> microphone_passed_at;
  std::optional<std::string> microphone_device_name;
};

// The name of the microphone a recording would use now, or none.
using CurrentInputDeviceName = std::function<std::optional<std::string>()>;
// The data folder, read again at every use; none when no folder is known.
using DataFolder = std::function<std::optional<std::filesystem::path>()>;

// What a passed key check found about the microphone.
struct MicrophoneFound {
  bool microphone_ok = false;     // an input device exists
  bool microphone_ready = false;  // its stored check is still valid
};

class Readiness {
 public:
  Readiness(DataFolder data_folder, const platform::Clock& clock, TrayStatus& tray,
            CurrentInputDeviceName current_input_device_name);

  // Replaces the device-name source (set once the audio layer exists).
  void set_current_input_device_name(CurrentInputDeviceName f);
  std::optional<std::string> current_input_device_name() const;

  ApiKeyState api_key_state() const { return api_key_state_.load(); }
  VoiceHealthState voice_health_state() const { return voice_health_state_.load(); }
  // A voice input may start: the key is valid and the microphone good.
  bool ready() const { return api_key_state() == ApiKeyState::Valid && voice_health_state() == VoiceHealthState::Good; }

  // Starting states for tests; the program changes readiness only through the transitions.
  void set_api_key_state(ApiKeyState v) { api_key_state_.exchange(v); }
  void set_voice_health_state(VoiceHealthState v) { voice_health_state_.exchange(v); }

  std::optional<std::filesystem::path> voice_health_path() const;
  Status save_voice_health(bool passed);
  void clear_voice_health();
  bool voice_health_valid() const;

  // --- Transitions ---
  // The recognition key was stored or cleared: checking, microphone pending, tray 0 "正在检测".
  void key_saved();
  // A key check has read the key and starts: the same states as key_saved.
  void key_check_started();
  // The provider accepted the key in a check: valid; then the microphone as it is now (no
  // device clears the stored check; a still valid stored check makes the microphone good).
  MicrophoneFound key_check_passed();
  // The provider refused the key (check or recognition): invalid, microphone attention, tray 3.
  void key_refused();
  // A check that reached no verdict: unverified, microphone pending, tray 3 "API Key 检测失败".
  void key_check_failed();
  // A recognition request with the key succeeded: valid; tray 2 when the microphone is good.
  void recognition_succeeded();
  // The chosen microphone changed: stored check reset, attention, tray 1.
  void microphone_changed();
  // No input device at the start of a voice input: stored check reset, attention, tray 3.
  void microphone_missing();
  // The recording itself failed (the device went away, the capture broke): attention, tray 3.
  void microphone_failed();
  // A voice input reached the clipboard: a passed check now, on the current device; good.
  void voice_input_succeeded();
  // A voice input ended in failure. Silent resets the stored check and needs the microphone
  // again; a service failure (general) says nothing about the microphone or the key.
  void voice_input_failed(FailureKind kind);

  // Commands of the settings page: its setup tone, and the end of a microphone test.
  void sync_voice_health_status(std::string_view status);
  bool report_microphone_test_result(bool heard);

 private:
  void show_tray(TrayState state, std::string_view text);
  void show_ready_if_key_valid();
  void show_ready_if_microphone_good();

  DataFolder data_folder_;
  const platform::Clock& clock_;
  TrayStatus& tray_;
  mutable std::mutex device_mutex_;
  CurrentInputDeviceName current_input_device_name_;
  std::atomic<ApiKeyState> api_key_state_{ApiKeyState::Untested};
  std::atomic<VoiceHealthState> voice_health_state_{VoiceHealthState::Pending};
  std::mutex file_mutex_;  // two writers of the file never mix
};

// Reads "voice-health.json" text; none when it is not a valid record.
std::optional<VoiceHealthConfig> parse_voice_health(std::string_view text);
std::string format_voice_health(const VoiceHealthConfig& config);

}  // namespace kestrova::readiness
