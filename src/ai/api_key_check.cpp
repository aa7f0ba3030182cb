#include "ai/api_key_check.hpp"

#include "common/text.hpp"

namespace kestrova::ai {

json::OrderedJson to_json(const ApiKeyCheckResult& r) {
  json::OrderedJson o = json::OrderedJson::object();
  o["ok"] = r.ok;
  o["message"] = r.message;
  o["microphoneOk"] = r.microphoneOk;
  o["microphoneReady"] = r.microphoneReady;
  return o;
}

ApiKeyCheck::ApiKeyCheck(settings::SettingsCommands& settings, settings::ApiKeys& keys, voice::Readiness& readiness,
                         const AiClient& client, voice::CurrentInputDeviceName current_input_device_name)
    : settings_(settings),
      keys_(keys),
      readiness_(readiness),
      client_(client),
      current_input_device_name_(std::move(current_input_device_name)) {}

bool ApiKeyCheck::input_device_exists() const {
  return current_input_device_name_ && current_input_device_name_().has_value();
}

Result<ApiKeyCheckResult> ApiKeyCheck::validate_asr_api_key() {
  using namespace voice;
  const settings::AiSettings ai = settings_.get_ai_settings();
  auto key = keys_.read_secret(settings::ASR_API_KEY);
  if (!key) return fail(key.error());

  readiness_.set_api_key_state(API_KEY_TESTING);
  readiness_.set_voice_health_state(VOICE_HEALTH_PENDING);
  readiness_.show_tray(0, "正在检测");
  if (text::trim(*key).empty()) return ApiKeyCheckResult{false, "请先填写 Qwen API Key", input_device_exists(), false};

  auto probe = client_.probe_api_key(ai, *key);
  if (!probe) {
    if (classify_auth_error(probe.error()) == FailureKind::ApiKey) {
      readiness_.set_api_key_state(API_KEY_INVALID);
      readiness_.set_voice_health_state(VOICE_HEALTH_ATTENTION);
      readiness_.show_tray(3, "Qwen API Key 无效");
      return ApiKeyCheckResult{false, "Qwen API Key 无效，请重新填写", input_device_exists(), false};
    }
    // The key may well be fine (no network, service trouble): leave it unchecked, not invalid.
    readiness_.set_api_key_state(API_KEY_UNTESTED);
    readiness_.set_voice_health_state(VOICE_HEALTH_PENDING);
    readiness_.show_tray(3, "API Key 检测失败");
    return ApiKeyCheckResult{false, "API Key 检测失败: " + probe.error().message, input_device_exists(), false};
  }

  readiness_.set_api_key_state(API_KEY_VALID);
  readiness_.show_ready_if_microphone_good();
  if (!input_device_exists()) {
    (void)readiness_.save_voice_health(false);
    readiness_.show_tray(3, "没有可用麦克风");
    return ApiKeyCheckResult{true, "未检测到可用麦克风", false, false};
  }
  if (readiness_.voice_health_valid()) {
    readiness_.set_voice_health_state(VOICE_HEALTH_GOOD);
    readiness_.show_ready_if_key_valid();
    return ApiKeyCheckResult{true, "API Key 检测通过", true, true};
  }
  return ApiKeyCheckResult{true, "API Key 检测通过", true, false};
}

}  // namespace kestrova::ai
