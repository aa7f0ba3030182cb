#include <gtest/gtest.h>

#include "fakes/settings_fixture.hpp"

using namespace kestrova;
using namespace kestrova::settings;
using platform::CredentialErrorKind;

namespace {
const std::vector<std::string> RESETS = {"state 0", "text 正在检测"};
}

TEST(ApiKeys, MaskingCountsCodePoints) {
  struct Case {
    std::string key, masked;
  } cases[] = {
      {"", ""},
      {" ", "****"},
      {"12345678", "****"},
      {"123456789", "1234...6789"},
      {"sk-abcdefghijklmnop", "sk-a...mnop"},
      {"一二三四五六七八", "****"},
      {"一二三四五六七八九", "一二三四...六七八九"},
      {"\U0001F600\U0001F600\U0001F600\U0001F600x\U0001F601\U0001F601\U0001F601\U0001F601",
       "\U0001F600\U0001F600\U0001F600\U0001F600...\U0001F601\U0001F601\U0001F601\U0001F601"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.key), c.masked) << c.key;
}

TEST(ApiKeys, UnknownNamesTouchNothing) {
  fakes::SettingsFixture f;
  f.readiness.set_api_key_state(readiness::ApiKeyState::Valid);
  for (std::string name : {"ASR_API_KEY", "asr_api_key ", "", "other"}) {
    EXPECT_EQ(f.keys.set_secret(name, "v").error(), "unknown secret name");
    EXPECT_EQ(f.keys.clear_secret(name).error(), "unknown secret name");
    EXPECT_EQ(f.keys.get_secret_status(name).error(), "unknown secret name");
    EXPECT_EQ(f.keys.get_secret_value_for_edit(name).error(), "unknown secret name");
    EXPECT_EQ(f.keys.read_secret(name).error(), "unknown secret name");
  }
  EXPECT_EQ(f.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_TRUE(f.tray.calls().empty());
  EXPECT_EQ(f.store.reads + f.store.writes + f.store.removes, 0);
}

TEST(ApiKeys, StoringTheRecognitionKeyResetsReadiness) {
  fakes::SettingsFixture f;
  f.readiness.set_api_key_state(readiness::ApiKeyState::Valid);
  f.readiness.set_voice_health_state(readiness::VoiceHealthState::Good);
  ASSERT_TRUE(f.keys.set_secret(ASR_API_KEY, "   "));  // blanks are stored unchanged
  EXPECT_EQ(f.readiness.api_key_state(), readiness::ApiKeyState::Testing);
  EXPECT_EQ(f.readiness.voice_health_state(), readiness::VoiceHealthState::Pending);
  EXPECT_EQ(f.tray.calls(), RESETS);
  EXPECT_EQ(f.store.entry(SECRET_SERVICE, ASR_API_KEY), "   ");
  auto st = f.keys.get_secret_status(ASR_API_KEY);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exists);
  EXPECT_EQ(st->masked, "****");
  EXPECT_EQ(json::to_compact(to_json(*st)), R"({"exists":true,"masked":"****"})");
  EXPECT_EQ(*f.keys.get_secret_value_for_edit(ASR_API_KEY), "   ");
}

TEST(ApiKeys, EmptyValueClearsWithOneReset) {
  fakes::SettingsFixture f;
  f.store.put(SECRET_SERVICE, ASR_API_KEY, "sk-1234567890");
  ASSERT_TRUE(f.keys.set_secret(ASR_API_KEY, ""));
  EXPECT_EQ(f.tray.calls(), RESETS);
  EXPECT_FALSE(f.store.entry(SECRET_SERVICE, ASR_API_KEY));
  // Clearing what does not exist succeeds, and still resets.
  f.tray.clear();
  ASSERT_TRUE(f.keys.clear_secret(ASR_API_KEY));
  EXPECT_EQ(f.tray.calls(), RESETS);
  auto st = f.keys.get_secret_status(ASR_API_KEY);
  EXPECT_FALSE(st->exists);
  EXPECT_EQ(st->masked, "");
  EXPECT_EQ(*f.keys.read_secret(ASR_API_KEY), "");
}

TEST(ApiKeys, PolishKeyLeavesReadinessAlone) {
  fakes::SettingsFixture f;
  f.readiness.set_api_key_state(readiness::ApiKeyState::Valid);
  ASSERT_TRUE(f.keys.set_secret(POLISH_API_KEY, "p-key"));
  ASSERT_TRUE(f.keys.clear_secret(POLISH_API_KEY));
  EXPECT_EQ(f.readiness.api_key_state(), readiness::ApiKeyState::Valid);
  EXPECT_TRUE(f.tray.calls().empty());
}

TEST(ApiKeys, TooLongKeyIsRefusedAfterTheResets) {
  fakes::SettingsFixture f;
  f.store.put(SECRET_SERVICE, ASR_API_KEY, "old");
  std::string ok(1280, 'k');
  ASSERT_TRUE(f.keys.set_secret(ASR_API_KEY, ok));
  std::string too_long(1279, 'k');
  too_long += "\U0001F600";  // two UTF-16 units: 1281 in all
  auto r = f.keys.set_secret(ASR_API_KEY, too_long);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "failed to save secret: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(f.store.entry(SECRET_SERVICE, ASR_API_KEY), ok);
  EXPECT_EQ(f.tray.calls().size(), 4u);
}

TEST(ApiKeys, StoreFailuresCarryTheKindsDescription) {
  fakes::SettingsFixture f;
  struct Case {
    CredentialErrorKind kind;
    std::string cause, description;
  } kinds[] = {
      {CredentialErrorKind::NoStorageAccess, "locked", "Couldn't access platform secure storage: locked"},
      {CredentialErrorKind::PlatformFailure, "boom", "Platform secure storage failure: boom"},
      {CredentialErrorKind::BadEncoding, "", "Data is not UTF-8 encoded"},
  };
  for (const auto& k : kinds) {
    f.store.fail_next = platform::credential_error(k.kind, k.cause);
    EXPECT_EQ(f.keys.set_secret(ASR_API_KEY, "v").error(), "failed to save secret: " + k.description);
    f.store.fail_next = platform::credential_error(k.kind, k.cause);
    EXPECT_EQ(f.keys.clear_secret(POLISH_API_KEY).error(), "failed to clear secret: " + k.description);
    f.store.fail_next = platform::credential_error(k.kind, k.cause);
    EXPECT_EQ(f.keys.read_secret(ASR_API_KEY).error(), "failed to read secret: " + k.description);
    f.store.fail_next = platform::credential_error(k.kind, k.cause);
    EXPECT_EQ(f.keys.get_secret_status(ASR_API_KEY).error(), "failed to read secret status: " + k.description);
    f.store.fail_next = platform::credential_error(k.kind, k.cause);
    EXPECT_EQ(f.keys.get_secret_value_for_edit(ASR_API_KEY).error(), "failed to read secret: " + k.description);
  }
  // The resets stay in force after a failed write.
  EXPECT_EQ(f.readiness.api_key_state(), readiness::ApiKeyState::Testing);
}
