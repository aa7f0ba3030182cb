#pragma once
#include <memory>

#include "platform/credential_store.hpp"

namespace kestrova::platform {

// Windows Credential Manager back end: one generic credential per (service, account), target name
// "account.service", user name the account, the secret as UTF-16LE without a terminator, kept on
// this machine only (CRED_PERSIST_LOCAL_MACHINE).
std::unique_ptr<CredentialStore> make_credman_credential_store();

}  // namespace kestrova::platform
