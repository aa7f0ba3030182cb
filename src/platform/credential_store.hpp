#pragma once
// The operating system's credential store, one secret text per (service, account).
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::platform {

enum class CredentialErrorKind { PlatformFailure, NoStorageAccess, NoEntry, BadEncoding, TooLong, Invalid };

struct CredentialError {
  CredentialErrorKind kind;
  // The full description of the kind, e.g. "No matching entry found in secure storage" or
  // "Couldn't access platform secure storage: <cause>".
  std::string description;
};

// Builds the standard description of a kind around the platform's cause text.
CredentialError credential_error(CredentialErrorKind kind, std::string_view cause = {});

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // All three may be called from several threads at once and may block briefly.
  // The stored secret whole (U+0000 included); BadEncoding when what is stored is not text.
  virtual std::expected<std::string, CredentialError> read(std::string_view service, std::string_view account) = 0;
  // Replaces any earlier secret of the entry. The secret is UTF-8 text, stored whole.
  virtual std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                                     std::string_view secret) = 0;
  // Fails with NoEntry when there is nothing to delete.
  virtual std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace kestrova::platform
