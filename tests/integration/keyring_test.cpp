// The Secret Service back end against a real gnome-keyring-daemon.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "settings/api_keys.hpp"
#include "settings/data_folder.hpp"

using namespace kestrova;
using platform::CredentialErrorKind;

namespace {
bool expect_no_keyring() { return std::getenv("KESTROVA_EXPECT_NO_KEYRING") != nullptr; }

// The settings' API keys over the session's keyring.
struct RealKeys {
  std::unique_ptr<platform::CredentialStore> store = platform::make_libsecret_credential_store();
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::FakeTray tray;
  readiness::Readiness readiness{settings::data_folder_lookup(env), clock, tray, [] { return std::nullopt; }};
  settings::ApiKeys keys{*store, readiness};
};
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
  RealKeys real;
  auto& store = real.store;
  auto& keys = real.keys;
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

TEST(Keyring, KeyHoldingNulIsStoredWhole) {
  if (expect_no_keyring()) GTEST_SKIP();
  RealKeys real;
  auto& store = real.store;
  auto& keys = real.keys;
  const std::string key("ab\0cd", 5);
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, key));
  EXPECT_EQ(*keys.read_secret(settings::ASR_API_KEY), key);
  EXPECT_EQ(*store->read("school.orbalin.kestrova", "asr_api_key"), key);
  EXPECT_EQ(keys.get_secret_status(settings::ASR_API_KEY)->masked, "****");
  const std::string longer = "sk-" + std::string(1, '\0') + "0123456789abcdef";
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, longer));
  EXPECT_EQ(*keys.get_secret_value_for_edit(settings::ASR_API_KEY), longer);
  ASSERT_TRUE(keys.clear_secret(settings::ASR_API_KEY));
}

// Bytes that are no UTF-8, stored under the same entry by another program.
TEST(Keyring, SecretThatIsNotTextFailsToRead) {
  if (expect_no_keyring()) GTEST_SKIP();
  static const SecretSchema schema = {"com.halvorn.kestrova.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SecretValue* bytes = secret_value_new("\xff\xfe\xfd", 3, "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "other program", bytes,
                                                            nullptr, &error, "service", "school.orbalin.kestrova",
                                                            "account", "asr_api_key", nullptr);
  secret_value_unref(bytes);
  ASSERT_TRUE(stored && !error) << (error ? error->message : "");

  RealKeys real;
  auto raw = real.store->read("school.orbalin.kestrova", "asr_api_key");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, CredentialErrorKind::BadEncoding);
  auto& keys = real.keys;
  EXPECT_EQ(keys.get_secret_status(settings::ASR_API_KEY).error(),
            "failed to read secret status: Data is not UTF-8 encoded");
  EXPECT_EQ(keys.read_secret(settings::ASR_API_KEY).error(), "failed to read secret: Data is not UTF-8 encoded");
  EXPECT_EQ(keys.get_secret_value_for_edit(settings::ASR_API_KEY).error(),
            "failed to read secret: Data is not UTF-8 encoded");
  // Saving a key over it and clearing it still work.
  ASSERT_TRUE(keys.set_secret(settings::ASR_API_KEY, "sk-replaced"));
  EXPECT_EQ(*keys.read_secret(settings::ASR_API_KEY), "sk-replaced");
  ASSERT_TRUE(keys.clear_secret(settings::ASR_API_KEY));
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
