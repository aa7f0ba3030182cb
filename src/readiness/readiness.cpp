#include "readiness/readiness.hpp"

#include "common/record.hpp"
#include "common/record_file.hpp"
#include "platform/files.hpp"

namespace kestrova::readiness {

namespace {
std::uint64_t seconds_since_epoch(const platform::Clock& clock) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

const json::Record<VoiceHealthConfig>& voice_health_record() {
  using json::field;
  static const json::Record<VoiceHealthConfig> record{
      "VoiceHealthConfig",
      {
          field("microphone_passed_at", &VoiceHealthConfig::microphone_passed_at),
          field("microphone_device_name", &VoiceHealthConfig::microphone_device_name),
      }};
  return record;
}
}  // namespace

std::optional<VoiceHealthConfig> parse_voice_health(std::string_view text) {
  auto r = voice_health_record().parse(text);
  if (!r) return std::nullopt;
  return *r;
}

std::string format_voice_health(const VoiceHealthConfig& c) { return json::to_pretty(voice_health_record().to_json(c)); }

Readiness::Readiness(DataFolder data_folder, const platform::Clock& clock, TrayStatus& tray,
                     CurrentInputDeviceName current_input_device_name)
    : data_folder_(std::move(data_folder)),
      clock_(clock),
      tray_(tray),
      current_input_device_name_(std::move(current_input_device_name)) {}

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
  auto folder = data_folder_ ? data_folder_() : std::nullopt;
  if (!folder) return std::nullopt;
  return *folder / "voice-health.json";
}

Status Readiness::save_voice_health(bool passed) {
  auto path = voice_health_path();
  if (!path) return fail("voice health config directory is unavailable");
  std::uint64_t now = seconds_since_epoch(clock_);
  VoiceHealthConfig c;
  if (passed) {
    c.microphone_passed_at = now;
    c.microphone_device_name = current_input_device_name();
  }
  std::lock_guard lock(file_mutex_);
  return json::save_record_file(*path, voice_health_record().to_json(c),
                                {"failed to create voice health config directory: ",
                                 "failed to save voice health config: "});
}

void Readiness::clear_voice_health() { (void)save_voice_health(false); }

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

void Readiness::show_tray(TrayState state, std::string_view text) {
  tray_.set_tray_state(state);
  tray_.set_tray_status_text(text);
}

void Readiness::show_ready_if_key_valid() {
  if (api_key_state() == ApiKeyState::Valid) show_tray(TrayState::Connected, TRAY_READY);
}

void Readiness::show_ready_if_microphone_good() {
  if (voice_health_state() == VoiceHealthState::Good) show_tray(TrayState::Connected, TRAY_READY);
}

void Readiness::key_saved() {
  set_api_key_state(ApiKeyState::Testing);
  set_voice_health_state(VoiceHealthState::Pending);
  show_tray(TrayState::ToConfigure, TRAY_CHECKING);
}

void Readiness::key_check_started() { key_saved(); }

MicrophoneFound Readiness::key_check_passed() {
  set_api_key_state(ApiKeyState::Valid);
  show_ready_if_microphone_good();
  if (!current_input_device_name()) {
    clear_voice_health();
    show_tray(TrayState::Error, TRAY_NO_MICROPHONE);
    return {false, false};
  }
  if (voice_health_valid()) {
    set_voice_health_state(VoiceHealthState::Good);
    show_ready_if_key_valid();
    return {true, true};
  }
  return {true, false};
}

void Readiness::key_refused() {
  set_api_key_state(ApiKeyState::Invalid);
  set_voice_health_state(VoiceHealthState::Attention);
  show_tray(TrayState::Error, TRAY_KEY_INVALID);
}

void Readiness::key_check_failed() {
  set_api_key_state(ApiKeyState::Unverified);
  set_voice_health_state(VoiceHealthState::Pending);
  show_tray(TrayState::Error, TRAY_KEY_CHECK_FAILED);
}

void Readiness::recognition_succeeded() {
  set_api_key_state(ApiKeyState::Valid);
  show_ready_if_microphone_good();
}

void Readiness::microphone_changed() {
  clear_voice_health();
  set_voice_health_state(VoiceHealthState::Attention);
  show_tray(TrayState::NeedsAction, TRAY_TEST_MICROPHONE);
}

void Readiness::microphone_missing() {
  clear_voice_health();
  microphone_failed();
}

void Readiness::microphone_failed() {
  set_voice_health_state(VoiceHealthState::Attention);
  show_tray(TrayState::Error, TRAY_ERROR);
}

void Readiness::voice_input_succeeded() {
  (void)save_voice_health(true);
  set_voice_health_state(VoiceHealthState::Good);
  show_ready_if_key_valid();
}

void Readiness::voice_input_failed(FailureKind kind) {
  if (kind == FailureKind::Silent) clear_voice_health();
  if (kind != FailureKind::General) set_voice_health_state(VoiceHealthState::Attention);
  show_tray(TrayState::Error, TRAY_ERROR);
}

void Readiness::sync_voice_health_status(std::string_view status) {
  if (status == "good" || status == "active") {
    set_voice_health_state(VoiceHealthState::Good);
    show_ready_if_key_valid();
  } else if (status == "bad" || status == "fail") {
    set_voice_health_state(VoiceHealthState::Attention);
    // The page shows a check without a verdict as bad too; the tray keeps saying why.
    show_tray(TrayState::Error, api_key_state() == ApiKeyState::Unverified ? TRAY_KEY_CHECK_FAILED : TRAY_ERROR);
  } else if (status == "attention") {
    set_voice_health_state(VoiceHealthState::Attention);
    show_tray(TrayState::NeedsAction, TRAY_TEST_MICROPHONE);
  } else {
    set_voice_health_state(VoiceHealthState::Pending);
    show_tray(TrayState::ToConfigure, TRAY_TO_CONFIGURE);
  }
}

bool Readiness::report_microphone_test_result(bool heard) {
  (void)save_voice_health(heard);
  if (heard) {
    set_voice_health_state(VoiceHealthState::Good);
    show_ready_if_key_valid();
    return api_key_state() == ApiKeyState::Valid;
  }
  set_voice_health_state(VoiceHealthState::Attention);
  show_tray(TrayState::NeedsAction, TRAY_TEST_MICROPHONE);
  return false;
}

}  // namespace kestrova::readiness
