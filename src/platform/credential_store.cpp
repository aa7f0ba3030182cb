#include "platform/credential_store.hpp"

namespace kestrova::platform {

CredentialError credential_error(CredentialErrorKind kind, std::string_view cause) {
  std::string c(cause);
  switch (kind) {
    case CredentialErrorKind::PlatformFailure: return {kind, "Platform secure storage failure: " + c};
    case CredentialErrorKind::NoStorageAccess: return {kind, "Couldn't access platform secure storage: " + c};
    case CredentialErrorKind::NoEntry: return {kind, "No matching entry found in secure storage"};
    case CredentialErrorKind::BadEncoding: return {kind, "Data is not UTF-8 encoded"};
    case CredentialErrorKind::TooLong: return {kind, c};
    case CredentialErrorKind::Invalid: return {kind, c};
  }
  return {kind, c};
}

}  // namespace kestrova::platform
