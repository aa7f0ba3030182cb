#pragma once
#include <memory>

#include "platform/credential_store.hpp"

namespace kestrova::platform {

// Secret Service (libsecret) back end: one item per (service, account), attributes "service" and
// "account", the secret stored as UTF-8 text.
std::unique_ptr<CredentialStore> make_libsecret_credential_store();

}  // namespace kestrova::platform
