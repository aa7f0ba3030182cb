#include "platform/windows/credman_credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

constexpr std::size_t MAX_USER_NAME_BYTES = 513;
constexpr std::size_t MAX_TARGET_NAME_BYTES = 32767;
constexpr std::size_t MAX_SECRET_BYTES = 2560;
const wchar_t COMMENT[] = L"Kestrova API key";

std::string describe_windows_error(DWORD code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER: return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS: return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NOT_FOUND: return "Windows ERROR_NOT_FOUND";
    case ERROR_NO_SUCH_LOGON_SESSION: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(code);
  }
}

CredentialError from_windows_error(DWORD code) {
  if (code == ERROR_NOT_FOUND) return credential_error(CredentialErrorKind::NoEntry);
  if (code == ERROR_NO_SUCH_LOGON_SESSION)
    return credential_error(CredentialErrorKind::NoStorageAccess, describe_windows_error(code));
  return credential_error(CredentialErrorKind::PlatformFailure, describe_windows_error(code));
}

std::unexpected<CredentialError> too_long(std::string_view attribute, std::size_t limit) {
  return std::unexpected(credential_error(CredentialErrorKind::TooLong,
                                          "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
                                              std::to_string(limit) + " chars"));
}

// The credential description of one entry; building it checks the limits and touches no store.
struct Entry {
  std::wstring target;
  std::wstring user;
};

std::expected<Entry, CredentialError> open_entry(std::string_view service, std::string_view account) {
  Entry e{windows::to_utf16(std::string(account) + "." + std::string(service)), windows::to_utf16(account)};
  if (account.size() > MAX_USER_NAME_BYTES) return too_long("user name", MAX_USER_NAME_BYTES);
  if (e.target.size() * sizeof(wchar_t) > MAX_TARGET_NAME_BYTES) return too_long("target name", MAX_TARGET_NAME_BYTES);
  return e;
}

// Overwrites a secret copy before its memory is given back.
void wipe(std::wstring& s) {
  SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t));
  s.clear();
}

class CredmanCredentialStore final : public CredentialStore {
 public:
  std::expected<std::string, CredentialError> read(std::string_view service, std::string_view account) override {
    auto entry = open_entry(service, account);
    if (!entry) return std::unexpected(entry.error());
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(entry->target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
      return std::unexpected(from_windows_error(GetLastError()));
    const DWORD size = credential->CredentialBlobSize;
    std::wstring units;
    if (size % 2 == 0) {
      units.resize(size / 2);
      const BYTE* blob = credential->CredentialBlob;
      // Little-endian units, whatever the blob's alignment.
      for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<wchar_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
    }
    SecureZeroMemory(credential->CredentialBlob, size);
    CredFree(credential);
    if (size % 2 != 0) return std::unexpected(credential_error(CredentialErrorKind::BadEncoding));
    auto secret = windows::to_utf8_strict(units);
    wipe(units);
    if (!secret) return std::unexpected(credential_error(CredentialErrorKind::BadEncoding));
    return std::move(*secret);
  }

  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override {
    auto entry = open_entry(service, account);
    if (!entry) return std::unexpected(entry.error());
    std::wstring units = windows::to_utf16(secret);
    if (units.size() * 2 > MAX_SECRET_BYTES) {
      wipe(units);
      return too_long("password encoded as UTF-16", MAX_SECRET_BYTES);
    }
    std::string blob(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      blob[2 * i] = static_cast<char>(units[i] & 0xFF);
      blob[2 * i + 1] = static_cast<char>((units[i] >> 8) & 0xFF);
    }
    wipe(units);
    std::wstring comment = COMMENT;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = entry->target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // The settings page promises the key stays on this machine: no roaming profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = entry->user.data();
    const BOOL ok = CredWriteW(&credential, 0);
    const DWORD err = GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return std::unexpected(from_windows_error(err));
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    auto entry = open_entry(service, account);
    if (!entry) return std::unexpected(entry.error());
    if (!CredDeleteW(entry->target.c_str(), CRED_TYPE_GENERIC, 0))
      return std::unexpected(from_windows_error(GetLastError()));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credman_credential_store() {
  return std::make_unique<CredmanCredentialStore>();
}

}  // namespace kestrova::platform
