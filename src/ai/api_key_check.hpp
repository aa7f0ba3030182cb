#pragma once
// The settings page's check of the stored recognition key (command validate_asr_api_key).
#include <string>

#include "ai/ai_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "settings/api_keys.hpp"
#include "settings/settings_commands.hpp"
#include "readiness/readiness.hpp"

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
  ApiKeyCheck(settings::SettingsCommands& settings, settings::ApiKeys& keys, readiness::Readiness& readiness,
              const AiClient& client);

  // Runs on a worker; blocks for the request (at most 12 s). The only error is the credential
  // store's, which changes no state.
  Result<ApiKeyCheckResult> validate_asr_api_key();

 private:
  settings::SettingsCommands& settings_;
  settings::ApiKeys& keys_;
  readiness::Readiness& readiness_;
  const AiClient& client_;
};

}  // namespace kestrova::ai
