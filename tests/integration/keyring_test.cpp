// The Secret Service back end against a real gnome-keyring-daemon.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "settings/api_keys.hpp"

using namespace kestrova;
using platform::CredentialErrorKind;

namespace {
bool expect_no_keyring() { return std::getenv("KESTROVA_EXPECT_NO_KEYRING") != nullptr; }
}  // namespace

TEST(Keyring, WriteReadRemove) {
  if (expect_no_keyring()) GTEST_SKIP();
  auto store = platform::make_libsecret_credential_store();
  const std::string service = "test.kestrova.keyring", account = "asr_api_key";
  (void)store->remove(service, account);

  auto missing = store->read(service, account);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NoEntry);
  EXPECT_EQ(missing.error().description, "No matching entry found in secure storage");
  EXPECT_EQ(store->remove(service, account).error().kind, CredentialErrorKind::NoEntry);

  ASSERT_TRUE(store->write(service, account, "sk-第一把钥匙-\U0001F511"));
  EXPECT_EQ(*store->read(service, account), "sk-第一把钥匙-\U0001F511");
  ASSERT_TRUE(store->write(service, account, "replaced"));
  EXPECT_EQ(*store->read(service, account), "replaced");
  // Another account of the same service is a different entry.
  EXPECT_EQ(store->read(service, "polish_api_key").error().kind, CredentialErrorKind::NoEntry);
  ASSERT_TRUE(store->remove(service, account));
  EXPECT_EQ(store->read(service, account).error().kind, CredentialErrorKind::NoEntry);
}

TEST(Keyring, ApiKeysOverTheRealStore) {
  if (expect_no_keyring()) GTEST_SKIP();
  auto store = platform::make_libsecret_credential_store();
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  voice::Readiness readiness(env, clock, tray, [] { return std::nullopt; });
  settings::ApiKeys keys(*store, readiness);
  ASSERT_TRUE(keys.clear_secret(settings::ASR_API_KEY));
  EXPECT_FALSE(keys.get_secret_status(settings::ASR_API_KEY)->exists);
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, "sk-1234567890abcdef"));
  auto st = keys.get_secret_status(settings::ASR_API_KEY);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exists);
  EXPECT_EQ(st->masked, "sk-1...cdef");
  EXPECT_EQ(*keys.get_secret_value_for_edit(settings::ASR_API_KEY), "sk-1234567890abcdef");
  // The entry is the one the settings name: service school.orbalin.kestrova, account asr_api_key.
  EXPECT_EQ(*store->read("school.orbalin.kestrova", "asr_api_key"), "sk-1234567890abcdef");
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, ""));
  EXPECT_EQ(*keys.read_secret(settings::ASR_API_KEY), "");
}

TEST(KeyringUnreachable, ReportsNoStorageAccess) {
  if (!expect_no_keyring()) GTEST_SKIP();
  auto store = platform::make_libsecret_credential_store();
  auto r = store->read("test.kestrova.keyring", "asr_api_key");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CredentialErrorKind::NoStorageAccess);
  EXPECT_TRUE(r.error().description.starts_with("Couldn't access platform secure storage: ")) << r.error().description;
  auto w = store->write("test.kestrova.keyring", "asr_api_key", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, CredentialErrorKind::NoStorageAccess);
}
