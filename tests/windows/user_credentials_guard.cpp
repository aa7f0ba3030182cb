// Each Windows test program ends by checking that the user's own Credential Manager entries are
// as they were at its start: tests keep to entries of their own. In a prefix that is thrown away
// afterwards (scripts/test-windows), a missing entry first gets a marker, so that a test removing
// it is caught as well.
#include <windows.h>
#include <wincred.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/credman_credential_store.hpp"
#include "platform/windows/utf16.hpp"
#include "settings/api_keys.hpp"

namespace {

using kestrova::platform::windows::to_utf16;
namespace settings = kestrova::settings;

std::wstring user_target(std::string_view account) {
  return to_utf16(std::string(account) + "." + std::string(settings::SECRET_SERVICE));
}

// The stored bytes, none when there is no entry.
std::optional<std::string> stored(const std::wstring& target) {
  PCREDENTIALW c = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
  CredFree(c);
  return out;
}

class UserCredentialsUntouched final : public ::testing::Environment {
 public:
  void SetUp() override {
    const bool throwaway = GetEnvironmentVariableW(L"KESTROVA_THROWAWAY_WINE_PREFIX", nullptr, 0) > 0;
    for (std::string_view account : {settings::ASR_API_KEY, settings::POLISH_API_KEY}) {
      const std::wstring target = user_target(account);
      if (throwaway && !stored(target))
        (void)kestrova::platform::make_credman_credential_store()->write(settings::SECRET_SERVICE, account,
                                                                          "marker, not a key");
      before_.emplace_back(target, stored(target));
    }
  }
  void TearDown() override {
    // The values are the user's keys: never printed.
    for (const auto& [target, value] : before_)
      EXPECT_TRUE(stored(target) == value)
          << "a test changed the user's own credential " << kestrova::platform::windows::to_utf8(target);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::string>>> before_;
};

[[maybe_unused]] ::testing::Environment* const guard =
    ::testing::AddGlobalTestEnvironment(new UserCredentialsUntouched);

}  // namespace
