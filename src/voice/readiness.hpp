#pragma once
// Whether a voice input may start: the API key check state, the microphone check state and the
// remembered passed microphone check "voice-health.json".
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
#include "platform/environment.hpp"

namespace kestrova::voice {

// API_KEY_STATE values.
enum ApiKeyState : std::uint8_t { API_KEY_UNTESTED = 0, API_KEY_TESTING = 1, API_KEY_VALID = 2, API_KEY_INVALID = 3 };
// VOICE_HEALTH_STATE values.
enum VoiceHealthState : std::uint8_t { VOICE_HEALTH_PENDING = 0, VOICE_HEALTH_GOOD = 1, VOICE_HEALTH_ATTENTION = 2 };

inline constexpr std::int64_t VOICE_HEALTH_MAX_AGE_SECONDS = 2'592'000;

struct VoiceHealthConfig {
  std::optional<std::uint64_t> microphone_passed_at;
  std::optional<std::string> microphone_device_name;
};

// The name of the microphone a recording would use now, or none.
using CurrentInputDeviceName = std::function<std::optional<std::string>()>;

class Readiness {
 public:
  Readiness(const platform::Environment& env, const platform::Clock& clock, TrayStatus& tray,
            CurrentInputDeviceName current_input_device_name);

  // Replaces the device-name source (set once the audio layer exists).
  void set_current_input_device_name(CurrentInputDeviceName f);
  std::optional<std::string> current_input_device_name() const;

  std::uint8_t api_key_state() const { return api_key_state_.load(); }
  std::uint8_t voice_health_state() const { return voice_health_state_.load(); }
  void set_api_key_state(std::uint8_t v) { api_key_state_.exchange(v); }
  void set_voice_health_state(std::uint8_t v) { voice_health_state_.exchange(v); }

  std::optional<std::filesystem::path> voice_health_path() const;
  Status save_voice_health(bool passed);
  void clear_voice_health();
  void mark_voice_health_error();
  bool voice_health_valid() const;

  // Commands of the settings page.
  void sync_voice_health_status(std::string_view status);
  bool report_microphone_test_result(bool heard);

  // set_tray_state followed by set_tray_status_text.
  void show_tray(int state, std::string_view text);
  // Tray state 2 "语音输入已就绪" when the key is valid (state 2).
  void show_ready_if_key_valid();
  // Tray state 2 "语音输入已就绪" when the microphone is good (state 1).
  void show_ready_if_microphone_good();

 private:
  const platform::Environment& env_;
  const platform::Clock& clock_;
  TrayStatus& tray_;
  mutable std::mutex device_mutex_;
  CurrentInputDeviceName current_input_device_name_;
  std::atomic<std::uint8_t> api_key_state_{0};
  std::atomic<std::uint8_t> voice_health_state_{0};
  std::mutex file_mutex_;  // two writers of the file never mix
};

// Reads "voice-health.json" text; none when it is not a valid record.
std::optional<VoiceHealthConfig> parse_voice_health(std::string_view text);
std::string format_voice_health(const VoiceHealthConfig& config);

}  // namespace kestrova::voice
