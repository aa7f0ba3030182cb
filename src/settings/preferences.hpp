#pragma once
// The preferences file "preferences.json" and its three records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "platform/environment.hpp"

namespace kestrova::settings {

enum class RulePreset { General = 0, AiCodingRequest = 1, BugReport = 2, UiChange = 3, ChatMessage = 4 };

std::string_view rule_preset_name(RulePreset p);
std::optional<RulePreset> rule_preset_from_name(std::string_view name);

struct AudioPreferences {
  std::optional<std::string> inputDeviceName;
  bool interactionSoundEnabled = false;
  bool operator==(const AudioPreferences&) const = default;
};

struct AiSettings {
  std::string asrBaseUrl;
  std::string asrModel;
  std::string polishBaseUrl;
  std::string polishModel;
  bool reuseAsrKeyForPolish = true;
  RulePreset rulePreset = RulePreset::AiCodingRequest;
  std::string customRule;
  bool operator==(const AiSettings&) const = default;
};

struct AppPreferences {
  bool startupHiddenPanel = false;
  AudioPreferences audio;
  AiSettings ai;
  bool operator==(const AppPreferences&) const = default;
};

// The field lists of the three records (array form and enum object form allowed). Missing keys
// take the default record's values; the output keeps the list order.
const json::Record<AudioPreferences>& audio_preferences_record();
const json::Record<AiSettings>& ai_settings_record();
const json::Record<AppPreferences>& app_preferences_record();

// Wire and file forms, keys in list order.
json::OrderedJson to_json(const AudioPreferences& p);
json::OrderedJson to_json(const AiSettings& s);
json::OrderedJson to_json(const AppPreferences& p);

// `inputDeviceName` none, `interactionSoundEnabled` false, the default AI settings.
AppPreferences default_preferences();
AiSettings default_ai_settings();
AiSettings normalize_ai_settings(AiSettings s);
std::string normalize_polish_model(std::string_view model);

std::optional<std::filesystem::path> preferences_path(const platform::Environment& env);

// Never fails: a missing, unreadable or invalid file gives the defaults. The AI part is normalised.
AppPreferences load_preferences(const std::filesystem::path& path);

// Pretty JSON, replaced whole through a temporary file.
Status save_preferences(const std::filesystem::path& path, const AppPreferences& prefs);

}  // namespace kestrova::settings
