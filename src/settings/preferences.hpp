#pragma once
// The preferences file "preferences.json" and its three records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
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

// Record tables for the strict reader (array form and enum object form allowed).
const json::RecordSpec& audio_preferences_spec();
const json::RecordSpec& ai_settings_spec();
const json::RecordSpec& app_preferences_spec();

// From the canonical object that json::read_record returns for the matching spec.
AudioPreferences audio_preferences_from(const json::Json& record);
AiSettings ai_settings_from(const json::Json& record);
AppPreferences app_preferences_from(const json::Json& record);

// Wire and file forms, keys in table order.
json::OrderedJson to_json(const AudioPreferences& p);
json::OrderedJson to_json(const AiSettings& s);
json::OrderedJson to_json(const AppPreferences& p);

AiSettings default_ai_settings();
AiSettings normalize_ai_settings(AiSettings s);
std::string normalize_polish_model(std::string_view model);

std::optional<std::filesystem::path> preferences_path(const platform::Environment& env);

// Never fails: a missing, unreadable or invalid file gives the defaults. The AI part is normalised.
AppPreferences load_preferences(const std::filesystem::path& path);

// Pretty JSON, replaced whole through a temporary file.
Status save_preferences(const std::filesystem::path& path, const AppPreferences& prefs);

}  // namespace kestrova::settings
