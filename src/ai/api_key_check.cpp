#include "ai/api_key_check.hpp"

#include "common/record.hpp"
#include "common/text.hpp"

namespace kestrova::ai {

json::OrderedJson to_json(const ApiKeyCheckResult& result) {
  using json::field;
  using R = ApiKeyCheckResult;
  static const json::Record<ApiKeyCheckResult> record{"ApiKeyCheckResult",
                                                      {
                                                          field("ok", &R::ok),
                                                          field("message", &R::message),
                                                          field("microphoneOk", &R::microphoneOk),
                                                          field("microphoneReady", &R::microphoneReady),
                                                      }};
  return record.to_json(result);
}

ApiKeyCheck::ApiKeyCheck(settings::SettingsCommands& settings, settings::ApiKeys& keys, readiness::Readiness& readiness,
                         const AiClient& client)
    : settings_(settings), keys_(keys), readiness_(readiness), client_(client) {}

Result<ApiKeyCheckResult> ApiKeyCheck::validate_asr_api_key() {
  const settings::AiSettings ai = settings_.get_ai_settings();
  auto key = keys_.read_secret(settings::ASR_API_KEY);
  if (!key) return fail(key.error());

  readiness_.key_check_started();
  const bool device = readiness_.current_input_device_name().has_value();
  if (text::trim(*key).empty()) return ApiKeyCheckResult{false, "请先填写 Qwen API Key", device, false};

  auto probe = client_.probe_api_key(ai, *key);
  if (!probe) {
    if (classify_auth_error(probe.error()) == readiness::FailureKind::ApiKey) {
      readiness_.key_refused();
      return ApiKeyCheckResult{false, "Qwen API Key 无效，请重新填写", device, false};
    }
    // The key may well be fine (no network, service trouble): unverified, not invalid.
    readiness_.key_check_failed();
    return ApiKeyCheckResult{false, "API Key 检测失败: " + probe.error().message, device, false};
  }

  const readiness::MicrophoneFound found = readiness_.key_check_passed();
  if (!found.microphone_ok) return ApiKeyCheckResult{true, "未检测到可用麦克风", false, false};
  return ApiKeyCheckResult{true, "API Key 检测通过", true, found.microphone_ready};
}

}  // namespace kestrova::ai
