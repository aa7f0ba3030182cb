#pragma once
// The settings page's check of the stored recognition key (command validate_asr_api_key).
#include <string>

#include "ai/ai_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "settings/api_keys.hpp"
#include "settings/settings_commands.hpp"
#include "voice/readiness.hpp"

namespace kestrova::ai {

struct ApiKeyCheckResult {
  bool ok = false;
  std::string message;
  bool microphoneOk = false;
  bool microphoneReady = false;
  bool operator==(const ApiKeyCheckResult&) const = default;
};

// {"ok","message","microphoneOk","microphoneReady"} in this order.
json::OrderedJson to_json(const ApiKeyCheckResult& r);

class ApiKeyCheck {
 public:
  // `current_input_device_name` is the audio layer's answer (the same source Readiness uses).
  ApiKeyCheck(settings::SettingsCommands& settings, settings::ApiKeys& keys, voice::Readiness& readiness,
              const AiClient& client, voice::CurrentInputDeviceName current_input_device_name);

  // Runs on a worker; blocks for the request (at most 12 s). The only error is the credential
  // store's, which changes no state.
  Result<ApiKeyCheckResult> validate_asr_api_key();

 private:
  bool input_device_exists() const;

  settings::SettingsCommands& settings_;
  settings::ApiKeys& keys_;
  voice::Readiness& readiness_;
  const AiClient& client_;
  voice::CurrentInputDeviceName current_input_device_name_;
};

}  // namespace kestrova::ai
