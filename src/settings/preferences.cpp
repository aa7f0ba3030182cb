#include "settings/preferences.hpp"

#include <array>

#include "common/build_config.hpp"
#include "common/record_file.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::settings {

namespace {
constexpr std::array<std::string_view, 5> PRESET_NAMES = {"general", "ai_coding_request", "bug_report", "ui_change",
                                                          "chat_message"};
}  // namespace

std::string_view rule_preset_name(RulePreset p) { return PRESET_NAMES[static_cast<std::size_t>(p)]; }

std::optional<RulePreset> rule_preset_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PRESET_NAMES.size(); ++i)
    if (PRESET_NAMES[i] == name) return static_cast<RulePreset>(i);
  return std::nullopt;
}

const json::Record<AudioPreferences>& audio_preferences_record() {
  using json::field;
  using A = AudioPreferences;
  static const json::Record<AudioPreferences> record{
      "AudioPreferences",
      {
          field("inputDeviceName", &A::inputDeviceName),
          field("interactionSoundEnabled", &A::interactionSoundEnabled, json::REQUIRED),
      },
      {.array_form = true, .enum_object_form = true}};
  return record;
}

const json::Record<AiSettings>& ai_settings_record() {
  using json::field;
  using A = AiSettings;
  // Missing keys take the default column, never what was stored before.
  static const json::Record<AiSettings> record{
      "AiSettings",
      {
          field("asrBaseUrl", &A::asrBaseUrl),
          field("asrModel", &A::asrModel),
          field("polishBaseUrl", &A::polishBaseUrl),
          field("polishModel", &A::polishModel),
          field("reuseAsrKeyForPolish", &A::reuseAsrKeyForPolish),
          field("rulePreset", &A::rulePreset, PRESET_NAMES),
          field("customRule", &A::customRule),
      },
      {.array_form = true, .enum_object_form = true, .defaults = default_ai_settings}};
  return record;
}

const json::Record<AppPreferences>& app_preferences_record() {
  using json::field;
  using A = AppPreferences;
  static const json::Record<AppPreferences> record{
      "AppPreferences",
      {
          field("startupHiddenPanel", &A::startupHiddenPanel),
          field("audio", &A::audio, audio_preferences_record()),
          field("ai", &A::ai, ai_settings_record()),
      },
      {.array_form = true, .enum_object_form = true, .defaults = default_preferences}};
  return record;
}

json::OrderedJson to_json(const AudioPreferences& p) { return audio_preferences_record().to_json(p); }
json::OrderedJson to_json(const AiSettings& s) { return ai_settings_record().to_json(s); }
json::OrderedJson to_json(const AppPreferences& p) { return app_preferences_record().to_json(p); }

AppPreferences default_preferences() {
  AppPreferences p;
  p.ai = default_ai_settings();
  return p;
}

AiSettings default_ai_settings() {
  AiSettings s;
  s.asrBaseUrl = build::DEFAULT_AI_BASE_URL;
  s.asrModel = "qwen3-asr-flash";
  s.polishBaseUrl = build::DEFAULT_AI_BASE_URL;
  s.polishModel = "qwen-plus";
  s.reuseAsrKeyForPolish = true;
  s.rulePreset = RulePreset::AiCodingRequest;
  s.customRule = "";
  return s;
}

std::string normalize_polish_model(std::string_view model) {
  return text::trim(model) == "qwen-flash" ? "qwen-flash" : "qwen-plus";
}

AiSettings normalize_ai_settings(AiSettings s) {
  s.asrBaseUrl = build::DEFAULT_AI_BASE_URL;
  s.asrModel = "qwen3-asr-flash";
  s.polishBaseUrl = build::DEFAULT_AI_BASE_URL;
  s.polishModel = normalize_polish_model(s.polishModel);
  s.reuseAsrKeyForPolish = true;
  return s;
}

std::optional<std::filesystem::path> preferences_path(const platform::Environment& env) {
  auto folder = data_folder(env);
  if (!folder) return std::nullopt;
  return *folder / "preferences.json";
}

AppPreferences load_preferences(const std::filesystem::path& path) {
  AppPreferences prefs = default_preferences();
  if (auto bytes = files::read_file(path)) {
    if (auto record = app_preferences_record().parse(*bytes)) prefs = std::move(*record);
  }
  prefs.ai = normalize_ai_settings(std::move(prefs.ai));
  return prefs;
}

Status save_preferences(const std::filesystem::path& path, const AppPreferences& prefs) {
  return json::save_record_file(path, to_json(prefs),
                                {"failed to create preferences directory: ", "failed to save preferences: "});
}

}  // namespace kestrova::settings
