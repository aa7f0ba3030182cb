#pragma once
// Which microphone a recording uses, and the list of microphones for the settings page. Nothing
// is cached: every call enumerates afresh.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/audio_host.hpp"
#include "settings/preferences.hpp"

namespace kestrova::audio {

// The name used when the default device has no readable name.
inline constexpr std::string_view DEFAULT_MICROPHONE_NAME = "Default microphone";

struct AudioInputDevice {
  std::string id;  // "input-<position>-<slug>"
  std::string name;
  bool isDefault = false;
  bool operator==(const AudioInputDevice&) const = default;
};

json::OrderedJson to_json(const AudioInputDevice& device);

struct SelectedInputDevice {
  std::string name;
  std::unique_ptr<platform::AudioDevice> device;
  // A non-blank preferred name matched no device, so the default device was taken.
  bool fallback = false;
};

// The trimmed name; none when it cannot be read or is blank.
std::optional<std::string> read_device_name(const platform::AudioDevice& device);
// Lower-case ASCII letters and digits joined by single "-"; may be empty.
std::string device_id_slug(std::string_view display_name);

Result<std::vector<AudioInputDevice>> list_audio_input_devices(platform::AudioHost& host);
Result<SelectedInputDevice> select_input_device(platform::AudioHost& host, const std::optional<std::string>& preferred);

// Where the stored AudioPreferences come from (the settings commands' getter).
using AudioPreferencesSource = std::function<settings::AudioPreferences()>;

// The device choice over one audio host and the stored preferences. Safe to call from any thread.
class InputDevices {
 public:
  InputDevices(platform::AudioHost& host, AudioPreferencesSource preferences);

  Result<std::vector<AudioInputDevice>> list_audio_input_devices() const;
  // The device of the stored preference (or the default one).
  Result<SelectedInputDevice> select_stored_input_device() const;
  // The name a recording would use now; none when no device can be selected.
  std::optional<std::string> current_input_device_name() const;

 private:
  platform::AudioHost& host_;
  AudioPreferencesSource preferences_;
};

}  // namespace kestrova::audio
