#include "voice/readiness.hpp"

#include "common/json.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::voice {

namespace {
std::uint64_t seconds_since_epoch(const platform::Clock& clock) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

const json::RecordSpec& voice_health_spec() {
  using json::FieldKind;
  static const json::RecordSpec spec{"VoiceHealthConfig",
                                     {
                                         {"microphone_passed_at", FieldKind::Unsigned, true, false, nullptr, {}},
                                         {"microphone_device_name", FieldKind::String, true, false, nullptr, {}},
                                     },
                                     false,
                                     false};
  return spec;
}
}  // namespace

std::optional<VoiceHealthConfig> parse_voice_health(std::string_view text) {
  auto r = json::parse_record(text, voice_health_spec());
  if (!r) return std::nullopt;
  VoiceHealthConfig c;
  if (auto it = r->find("microphone_passed_at"); it != r->end() && !it->is_null())
    c.microphone_passed_at = it->get<std::uint64_t>();
  if (auto it = r->find("microphone_device_name"); it != r->end() && !it->is_null())
    c.microphone_device_name = it->get<std::string>();
  return c;
}

std::string format_voice_health(const VoiceHealthConfig& c) {
  json::OrderedJson o = json::OrderedJson::object();
  o["microphone_passed_at"] = c.microphone_passed_at ? json::OrderedJson(*c.microphone_passed_at) : json::OrderedJson(nullptr);
  o["microphone_device_name"] =
      c.microphone_device_name ? json::OrderedJson(*c.microphone_device_name) : json::OrderedJson(nullptr);
  return json::to_pretty(o);
}

Readiness::Readiness(const platform::Environment& env, const platform::Clock& clock, TrayStatus& tray,
                     CurrentInputDeviceName current_input_device_name)
    : env_(env), clock_(clock), tray_(tray), current_input_device_name_(std::move(current_input_device_name)) {}

void Readiness::set_current_input_device_name(CurrentInputDeviceName f) {
  std::lock_guard lock(device_mutex_);
  current_input_device_name_ = std::move(f);
}

std::optional<std::string> Readiness::current_input_device_name() const {
  CurrentInputDeviceName f;
  {
    std::lock_guard lock(device_mutex_);
    f = current_input_device_name_;
  }
  return f ? f() : std::nullopt;
}

std::optional<std::filesystem::path> Readiness::voice_health_path() const {
  auto folder = settings::data_folder(env_);
  if (!folder) return std::nullopt;
  return *folder / "voice-health.json";
}

Status Readiness::save_voice_health(bool passed) {
  auto path = voice_health_path();
  if (!path) return fail("voice health config directory is unavailable");
  std::uint64_t now = seconds_since_epoch(clock_);
  if (auto made = files::create_directories(path->parent_path()); !made)
    return fail("failed to create voice health config directory: " + made.error());
  VoiceHealthConfig c;
  if (passed) {
    c.microphone_passed_at = now;
    c.microphone_device_name = current_input_device_name();
  }
  std::string text;
  try {
    text = format_voice_health(c);
  } catch (const std::exception& e) {
    return fail(std::string("failed to serialize voice health config: ") + e.what());
  }
  std::lock_guard lock(file_mutex_);
  if (auto w = files::write_file_atomic(*path, text); !w) return fail("failed to save voice health config: " + w.error());
  return {};
}

void Readiness::clear_voice_health() { (void)save_voice_health(false); }

void Readiness::mark_voice_health_error() {
  set_voice_health_state(VOICE_HEALTH_ATTENTION);
  show_tray(3, "错误");
}

bool Readiness::voice_health_valid() const {
  auto path = voice_health_path();
  if (!path) return false;
  std::uint64_t now = seconds_since_epoch(clock_);
  auto bytes = files::read_file(*path);
  if (!bytes) return false;
  auto c = parse_voice_health(*bytes);
  if (!c || !c->microphone_passed_at) return false;
  std::uint64_t age = *c->microphone_passed_at > now ? 0 : now - *c->microphone_passed_at;
  if (age > static_cast<std::uint64_t>(VOICE_HEALTH_MAX_AGE_SECONDS)) return false;
  return c->microphone_device_name == current_input_device_name();
}

void Readiness::show_tray(int state, std::string_view text) {
  tray_.set_tray_state(state);
  tray_.set_tray_status_text(text);
}

void Readiness::show_ready_if_key_valid() {
  if (api_key_state() == API_KEY_VALID) show_tray(2, "语音输入已就绪");
}

void Readiness::show_ready_if_microphone_good() {
  if (voice_health_state() == VOICE_HEALTH_GOOD) show_tray(2, "语音输入已就绪");
}

void Readiness::sync_voice_health_status(std::string_view status) {
  if (status == "good" || status == "active") {
    set_voice_health_state(VOICE_HEALTH_GOOD);
    show_ready_if_key_valid();
  } else if (status == "bad" || status == "fail") {
    set_voice_health_state(VOICE_HEALTH_ATTENTION);
    show_tray(3, "错误");
  } else if (status == "attention") {
    set_voice_health_state(VOICE_HEALTH_ATTENTION);
    show_tray(1, "请测试麦克风");
  } else {
    set_voice_health_state(VOICE_HEALTH_PENDING);
    show_tray(0, "待配置");
  }
}

bool Readiness::report_microphone_test_result(bool heard) {
  (void)save_voice_health(heard);
  if (heard) {
    set_voice_health_state(VOICE_HEALTH_GOOD);
    show_ready_if_key_valid();
    return api_key_state() == API_KEY_VALID;
  }
  set_voice_health_state(VOICE_HEALTH_ATTENTION);
  show_tray(1, "请测试麦克风");
  return false;
}

}  // namespace kestrova::voice
