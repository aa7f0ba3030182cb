// The Credential Manager back end against the real CredWriteW/CredReadW/CredDeleteW.
#include <windows.h>
#include <wincred.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "own_credentials.hpp"
#include "platform/windows/credman_credential_store.hpp"
#include "settings/api_keys.hpp"
#include "settings/data_folder.hpp"

using namespace kestrova;
using platform::CredentialErrorKind;

namespace {

const std::string SERVICE = "test.kestrova.credman";

// Writes a credential the way another program might, bypassing the back end.
void write_raw(const std::wstring& target, const std::string& blob) {
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = const_cast<wchar_t*>(target.c_str());
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.UserName = const_cast<wchar_t*>(L"asr_api_key");
  ASSERT_TRUE(CredWriteW(&c, 0)) << GetLastError();
}

struct Credman : ::testing::Test {
  std::unique_ptr<platform::CredentialStore> store = platform::make_credman_credential_store();
  void SetUp() override {
    for (const char* account : {"asr_api_key", "polish_api_key"}) (void)store->remove(SERVICE, account);
  }
  void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(Credman, WriteReadReplaceRemove) {
  auto missing = store->read(SERVICE, "asr_api_key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NoEntry);
  EXPECT_EQ(missing.error().description, "No matching entry found in secure storage");
  EXPECT_EQ(store->remove(SERVICE, "asr_api_key").error().kind, CredentialErrorKind::NoEntry);

  ASSERT_TRUE(store->write(SERVICE, "asr_api_key", "sk-第一把钥匙-\U0001F511"));
  EXPECT_EQ(*store->read(SERVICE, "asr_api_key"), "sk-第一把钥匙-\U0001F511");
  ASSERT_TRUE(store->write(SERVICE, "asr_api_key", "replaced"));
  EXPECT_EQ(*store->read(SERVICE, "asr_api_key"), "replaced");
  EXPECT_EQ(store->read(SERVICE, "polish_api_key").error().kind, CredentialErrorKind::NoEntry);
  ASSERT_TRUE(store->remove(SERVICE, "asr_api_key"));
  EXPECT_EQ(store->read(SERVICE, "asr_api_key").error().kind, CredentialErrorKind::NoEntry);
}

TEST_F(Credman, CredentialFieldsAreTheDocumentedOnes) {
  ASSERT_TRUE(store->write(SERVICE, "asr_api_key", "k\U0001F511"));
  PCREDENTIALW c = nullptr;
  const std::wstring target = L"asr_api_key." + std::wstring(SERVICE.begin(), SERVICE.end());
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) << GetLastError();
  EXPECT_EQ(c->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(c->UserName), L"asr_api_key");
  EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(c->AttributeCount, 0u);
  // UTF-16LE without a terminator: 'k', then the surrogate pair of U+1F511.
  const std::string expected("k\0\x3D\xD8\x11\xDD", 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize), expected);
  CredFree(c);
}

TEST_F(Credman, KeyHoldingNulIsStoredWhole) {
  const std::string key("ab\0cd", 5);
  ASSERT_TRUE(store->write(SERVICE, "asr_api_key", key));
  EXPECT_EQ(*store->read(SERVICE, "asr_api_key"), key);
  PCREDENTIALW c = nullptr;
  const std::wstring target = L"asr_api_key." + std::wstring(SERVICE.begin(), SERVICE.end());
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) << GetLastError();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize),
            std::string("a\0b\0\0\0c\0d\0", 10));
  CredFree(c);
}

TEST_F(Credman, UndecodableSecretsAreBadEncoding) {
  const std::wstring target = L"asr_api_key." + std::wstring(SERVICE.begin(), SERVICE.end());
  for (const std::string& blob : {std::string("abc", 3), std::string("\x00\xD8", 2)}) {  // odd length; lone surrogate
    write_raw(target, blob);
    auto r = store->read(SERVICE, "asr_api_key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CredentialErrorKind::BadEncoding);
    EXPECT_EQ(r.error().description, "Data is not UTF-8 encoded");
  }
  write_raw(target, "");  // an empty secret written by another program
  EXPECT_EQ(*store->read(SERVICE, "asr_api_key"), "");
}

TEST_F(Credman, SecretLongerThanTheLimitIsRefused) {
  ASSERT_TRUE(store->write(SERVICE, "asr_api_key", "old"));
  ASSERT_TRUE(store->write(SERVICE, "polish_api_key", std::string(1280, 'k')));
  auto w = store->write(SERVICE, "asr_api_key", std::string(1281, 'k'));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, CredentialErrorKind::TooLong);
  EXPECT_EQ(w.error().description, "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(*store->read(SERVICE, "asr_api_key"), "old");
}

// The API keys over Credential Manager, with the entries redirected to a service of the test's
// own: the program's own entries belong to whoever runs the tests.
TEST(CredmanApiKeys, OverTheRealStore) {
  win32_test::OwnCredentials store(SERVICE);
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  readiness::Readiness readiness(settings::data_folder_lookup(env), clock, tray, [] { return std::nullopt; });
  settings::ApiKeys keys(store, readiness);
  ASSERT_TRUE(keys.clear_secret(settings::ASR_API_KEY));
  EXPECT_FALSE(keys.get_secret_status(settings::ASR_API_KEY)->exists);
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, "sk-1234567890abcdef"));
  auto st = keys.get_secret_status(settings::ASR_API_KEY);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exists);
  EXPECT_EQ(st->masked, "sk-1...cdef");
  EXPECT_EQ(*keys.get_secret_value_for_edit(settings::ASR_API_KEY), "sk-1234567890abcdef");
  // The entry the settings name: service "school.orbalin.kestrova", here redirected to the
  // test's own target "asr_api_key.test.kestrova.credman".
  EXPECT_EQ(store.services_asked(), std::set<std::string>{"school.orbalin.kestrova"});
  const std::wstring target = L"asr_api_key." + std::wstring(SERVICE.begin(), SERVICE.end());
  PCREDENTIALW c = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c));
  CredFree(c);
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, ""));
  EXPECT_EQ(*keys.read_secret(settings::ASR_API_KEY), "");
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));  // 1168
}
