#include "settings/api_keys.hpp"

#include "common/record.hpp"
#include "common/text.hpp"

namespace kestrova::settings {

namespace {
bool known_name(std::string_view name) { return name == ASR_API_KEY || name == POLISH_API_KEY; }
constexpr const char* UNKNOWN_NAME = "unknown secret name";
}  // namespace

json::OrderedJson to_json(const SecretStatus& status) {
  static const json::Record<SecretStatus> record{
      "SecretStatus", {json::field("exists", &SecretStatus::exists), json::field("masked", &SecretStatus::masked)}};
  return record.to_json(status);
}

std::string mask_secret(std::string_view key) {
  std::size_t n = text::code_point_count(key);
  if (n == 0) return "";
  if (n <= 8) return "****";
  return text::first_code_points(key, 4) + "..." + text::last_code_points(key, 4);
}

ApiKeys::ApiKeys(platform::CredentialStore& store, readiness::Readiness& readiness) : store_(store), readiness_(readiness) {}

void ApiKeys::recognition_key_resets() {
  readiness_.key_saved();
}

Result<void> ApiKeys::set_secret(std::string_view name, std::string_view value) {
  if (!known_name(name)) return fail(UNKNOWN_NAME);
  if (value.empty()) return clear_secret(name);
  if (name == ASR_API_KEY) recognition_key_resets();
  // Opening an entry only checks the limits; with the fixed names only the secret's can break.
  if (text::utf16_length(value) > MAX_SECRET_UTF16_UNITS)
    return fail(
        "failed to save secret: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  if (auto w = store_.write(SECRET_SERVICE, name, value); !w) return fail("failed to save secret: " + w.error().description);
  return {};
}

Result<void> ApiKeys::clear_secret(std::string_view name) {
  if (!known_name(name)) return fail(UNKNOWN_NAME);
  if (name == ASR_API_KEY) recognition_key_resets();
  auto r = store_.remove(SECRET_SERVICE, name);
  if (!r && r.error().kind != platform::CredentialErrorKind::NoEntry)
    return fail("failed to clear secret: " + r.error().description);
  return {};
}

Result<std::string> ApiKeys::read_secret(std::string_view name) {
  if (!known_name(name)) return fail(UNKNOWN_NAME);
  auto r = store_.read(SECRET_SERVICE, name);
  if (!r) {
    if (r.error().kind == platform::CredentialErrorKind::NoEntry) return std::string();
    return fail("failed to read secret: " + r.error().description);
  }
  return std::move(*r);
}

Result<SecretStatus> ApiKeys::get_secret_status(std::string_view name) {
  if (!known_name(name)) return fail(UNKNOWN_NAME);
  auto r = store_.read(SECRET_SERVICE, name);
  if (!r) {
    if (r.error().kind == platform::CredentialErrorKind::NoEntry) return SecretStatus{};
    return fail("failed to read secret status: " + r.error().description);
  }
  return SecretStatus{true, mask_secret(*r)};
}

Result<std::string> ApiKeys::get_secret_value_for_edit(std::string_view name) {
  if (!known_name(name)) return fail(UNKNOWN_NAME);
  return read_secret(name);
}

}  // namespace kestrova::settings
