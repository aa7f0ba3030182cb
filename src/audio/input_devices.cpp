#include "audio/input_devices.hpp"

#include "common/record.hpp"
#include "common/text.hpp"

namespace kestrova::audio {

namespace {
const std::string LIST_FAILED = "failed to list microphone devices: ";

bool is_blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }
}  // namespace

json::OrderedJson to_json(const AudioInputDevice& device) {
  using json::field;
  using D = AudioInputDevice;
  static const json::Record<AudioInputDevice> record{
      "AudioInputDevice", {field("id", &D::id), field("name", &D::name), field("isDefault", &D::isDefault)}};
  return record.to_json(device);
}

std::optional<std::string> read_device_name(const platform::AudioDevice& device) {
  auto name = device.name();
  if (!name) return std::nullopt;
  auto trimmed = text::trim(*name);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string device_id_slug(std::string_view display_name) {
  std::string slug;
  bool pending_dash = false;
  for (std::size_t pos = 0; pos < display_name.size();) {
    auto c = text::next_code_point(display_name, pos);
    char mapped = '-';
    if (c && *c < 0x80) {
      const char a = static_cast<char>(*c);
      if (a >= 'A' && a <= 'Z') mapped = static_cast<char>(a - 'A' + 'a');
      else if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) mapped = a;
    }
    if (mapped == '-') {
      pending_dash = !slug.empty();
      continue;
    }
    if (pending_dash) slug += '-';
    pending_dash = false;
    slug += mapped;
  }
  return slug;
}

Result<std::vector<AudioInputDevice>> list_audio_input_devices(platform::AudioHost& host) {
  std::optional<std::string> default_name;
  if (auto d = host.default_input_device()) default_name = read_device_name(*d);
  auto devices = host.input_devices();
  if (!devices) return fail(LIST_FAILED + devices.error());
  std::vector<AudioInputDevice> out;
  for (std::size_t position = 0; position < devices->size(); ++position) {
    auto name = read_device_name(*(*devices)[position]);
    if (!name) continue;
    out.push_back({"input-" + std::to_string(position) + "-" + device_id_slug(*name), *name,
                   default_name && *default_name == *name});
  }
  return out;
}

Result<SelectedInputDevice> select_input_device(platform::AudioHost& host, const std::optional<std::string>& preferred) {
  bool fallback = false;
  if (!is_blank(preferred)) {
    auto devices = host.input_devices();
    if (!devices) return fail(LIST_FAILED + devices.error());
    for (auto& device : *devices) {
      auto name = read_device_name(*device);
      if (name && *name == *preferred) return SelectedInputDevice{*preferred, std::move(device), false};
    }
    fallback = true;
  }
  auto device = host.default_input_device();
  if (!device) return fail("no microphone input device is available");
  auto name = read_device_name(*device).value_or(std::string(DEFAULT_MICROPHONE_NAME));
  return SelectedInputDevice{std::move(name), std::move(device), fallback};
}

InputDevices::InputDevices(platform::AudioHost& host, AudioPreferencesSource preferences)
    : host_(host), preferences_(std::move(preferences)) {}

Result<std::vector<AudioInputDevice>> InputDevices::list_audio_input_devices() const {
  return audio::list_audio_input_devices(host_);
}

Result<SelectedInputDevice> InputDevices::select_stored_input_device() const {
  return select_input_device(host_, preferences_().inputDeviceName);
}

std::optional<std::string> InputDevices::current_input_device_name() const {
  auto selected = select_stored_input_device();
  if (!selected) return std::nullopt;
  return std::move(selected->name);
}

}  // namespace kestrova::audio
