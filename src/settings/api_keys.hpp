#pragma once
// The two API keys in the credential store.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/ports.hpp"
#include "common/result.hpp"
#include "platform/credential_store.hpp"
#include "readiness/readiness.hpp"

namespace kestrova::settings {

inline constexpr std::string_view SECRET_SERVICE = "school.orbalin.kestrova";
inline constexpr std::string_view ASR_API_KEY = "asr_api_key";
inline constexpr std::string_view POLISH_API_KEY = "polish_api_key";
// The credential store's limit for a secret, in UTF-16 code units.
inline constexpr std::size_t MAX_SECRET_UTF16_UNITS = 1280;

struct SecretStatus {
  bool exists = false;
  std::string masked;
};

json::OrderedJson to_json(const SecretStatus& s);

// "" for no characters, "****" for 1 to 8, else first four + "..." + last four (code points).
std::string mask_secret(std::string_view key);

class ApiKeys {
 public:
  ApiKeys(platform::CredentialStore& store, readiness::Readiness& readiness);

  Result<void> set_secret(std::string_view name, std::string_view value);
  Result<void> clear_secret(std::string_view name);
  Result<SecretStatus> get_secret_status(std::string_view name);
  Result<std::string> get_secret_value_for_edit(std::string_view name);
  // For native callers only; "" when there is no entry.
  Result<std::string> read_secret(std::string_view name);

 private:
  void recognition_key_resets();

  platform::CredentialStore& store_;
  readiness::Readiness& readiness_;
};

}  // namespace kestrova::settings
