#include <gtest/gtest.h>

#include "common/build_config.hpp"
#include "platform/files.hpp"
#include "fakes/settings_fixture.hpp"

using namespace kestrova;
using namespace kestrova::settings;

TEST(SettingsCommands, WithoutDataFolderGettersGiveDefaultsAndSettersRefuse) {
  fakes::SettingsFixture f;
  f.env.unset("LOCALAPPDATA");
  EXPECT_EQ(f.settings.get_ai_settings(), default_ai_settings());
  EXPECT_EQ(f.settings.get_audio_preferences(), AudioPreferences{});
  EXPECT_FALSE(f.settings.get_startup_hidden_panel());
  EXPECT_EQ(f.settings.set_ai_settings(default_ai_settings()).error(), "preferences directory is unavailable");
  EXPECT_EQ(f.settings.set_audio_preferences({"x", true}).error(), "preferences directory is unavailable");
  EXPECT_EQ(f.settings.set_startup_hidden_panel(true).error(), "preferences directory is unavailable");
  EXPECT_TRUE(f.events.events().empty());
  EXPECT_TRUE(f.tray.calls().empty());
}

TEST(SettingsCommands, SetAiSettingsNormalisesAndTakesDefaultsNotStoredValues) {
  fakes::SettingsFixture f;
  AiSettings first = default_ai_settings();
  first.rulePreset = RulePreset::UiChange;
  first.customRule = "old";
  ASSERT_TRUE(f.settings.set_ai_settings(first));

  // Only polishModel given: the rest comes from the defaults, not from the stored record.
  auto args = json::parse_record(R"({"polishModel":"qwen-flash","asrBaseUrl":"http://x","reuseAsrKeyForPolish":false})",
                                 ai_settings_record().spec());
  ASSERT_TRUE(args);
  auto answer = f.settings.set_ai_settings(ai_settings_record().from(*args));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->polishModel, "qwen-flash");
  EXPECT_EQ(answer->rulePreset, RulePreset::AiCodingRequest);
  EXPECT_EQ(answer->customRule, "");
  EXPECT_EQ(answer->asrBaseUrl, build::DEFAULT_AI_BASE_URL);
  EXPECT_EQ(answer->asrModel, "qwen3-asr-flash");
  EXPECT_TRUE(answer->reuseAsrKeyForPolish);
  EXPECT_EQ(f.settings.get_ai_settings(), *answer);
  EXPECT_TRUE(f.events.events().empty());
}

TEST(SettingsCommands, ChangedMicrophoneClearsTheCheck) {
  fakes::SettingsFixture f;
  ASSERT_TRUE(f.readiness.save_voice_health(true));
  f.readiness.set_voice_health_state(readiness::VoiceHealthState::Good);

  // Same device (null), only the sound flag changes: no readiness change, event still sent.
  ASSERT_TRUE(f.settings.set_audio_preferences({std::nullopt, true}));
  EXPECT_EQ(f.readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  EXPECT_TRUE(f.tray.calls().empty());
  ASSERT_EQ(f.events.payloads("audio-preferences-changed").size(), 1u);
  EXPECT_EQ(json::to_compact(f.events.payloads("audio-preferences-changed")[0]),
            R"({"inputDeviceName":null,"interactionSoundEnabled":true})");

  // null -> "" is a change.
  auto r = f.settings.set_audio_preferences({"", true});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AudioPreferences{"", true}));
  EXPECT_EQ(f.readiness.voice_health_state(), readiness::VoiceHealthState::Attention);
  EXPECT_EQ(f.tray.calls(), (std::vector<std::string>{"state 1", "text 请测试麦克风"}));
  EXPECT_EQ(*files::read_file(f.folder() / "voice-health.json"),
            "{\n  \"microphone_passed_at\": null,\n  \"microphone_device_name\": null\n}");

  // The same call again finds no change.
  f.tray.clear();
  f.readiness.set_voice_health_state(readiness::VoiceHealthState::Good);
  ASSERT_TRUE(f.settings.set_audio_preferences({"", false}));
  EXPECT_EQ(f.readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  EXPECT_TRUE(f.tray.calls().empty());

  // Letter case counts.
  ASSERT_TRUE(f.settings.set_audio_preferences({"Mic", false}));
  f.tray.clear();
  ASSERT_TRUE(f.settings.set_audio_preferences({"mic", false}));
  EXPECT_EQ(f.tray.calls().size(), 2u);
  EXPECT_EQ(f.events.payloads("audio-preferences-changed").size(), 5u);
}

TEST(SettingsCommands, FailedSaveChangesNothingElse) {
  fakes::SettingsFixture f;
  std::filesystem::create_directories(f.folder() / "preferences.json");  // a folder where the file should be
  f.readiness.set_voice_health_state(readiness::VoiceHealthState::Good);
  auto r = f.settings.set_audio_preferences({"New Mic", false});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to save preferences: "));
  EXPECT_EQ(f.readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  EXPECT_TRUE(f.tray.calls().empty());
  EXPECT_TRUE(f.events.events().empty());
  EXPECT_FALSE(std::filesystem::exists(f.folder() / "voice-health.json"));
}

TEST(SettingsCommands, StartupFlagOverwritesAnInvalidFile) {
  fakes::SettingsFixture f;
  std::filesystem::create_directories(f.folder());
  ASSERT_TRUE(files::write_file_atomic(f.folder() / "preferences.json", R"({"ai":{"rulePreset":"bad"},"startupHiddenPanel":false})"));
  EXPECT_EQ(*f.settings.set_startup_hidden_panel(true), true);
  auto loaded = load_preferences(f.folder() / "preferences.json");
  AppPreferences expect;
  expect.ai = default_ai_settings();
  expect.startupHiddenPanel = true;
  EXPECT_EQ(loaded, expect);
  EXPECT_TRUE(f.settings.get_startup_hidden_panel());
}
