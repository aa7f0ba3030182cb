#include "settings/preferences.hpp"

#include <array>

#include "common/build_config.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::settings {

namespace {
constexpr std::array<std::string_view, 5> PRESET_NAMES = {"general", "ai_coding_request", "bug_report", "ui_change",
                                                          "chat_message"};

std::vector<std::string> preset_names() { return {PRESET_NAMES.begin(), PRESET_NAMES.end()}; }
}  // namespace

std::string_view rule_preset_name(RulePreset p) { return PRESET_NAMES[static_cast<std::size_t>(p)]; }

std::optional<RulePreset> rule_preset_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PRESET_NAMES.size(); ++i)
    if (PRESET_NAMES[i] == name) return static_cast<RulePreset>(i);
  return std::nullopt;
}

const json::RecordSpec& audio_preferences_spec() {
  using json::FieldKind;
  static const json::RecordSpec spec{
      "AudioPreferences",
      {
          {"inputDeviceName", FieldKind::String, true, false, nullptr, {}},
          {"interactionSoundEnabled", FieldKind::Bool, false, true, nullptr, {}},
      },
      true,
      true};
  return spec;
}

const json::RecordSpec& ai_settings_spec() {
  using json::FieldKind;
  static const json::RecordSpec spec{
      "AiSettings",
      {
          {"asrBaseUrl", FieldKind::String, false, false, nullptr, {}},
          {"asrModel", FieldKind::String, false, false, nullptr, {}},
          {"polishBaseUrl", FieldKind::String, false, false, nullptr, {}},
          {"polishModel", FieldKind::String, false, false, nullptr, {}},
          {"reuseAsrKeyForPolish", FieldKind::Bool, false, false, nullptr, {}},
          {"rulePreset", FieldKind::Enum, false, false, nullptr, preset_names()},
          {"customRule", FieldKind::String, false, false, nullptr, {}},
      },
      true,
      true};
  return spec;
}

const json::RecordSpec& app_preferences_spec() {
  using json::FieldKind;
  static const json::RecordSpec spec{
      "AppPreferences",
      {
          {"startupHiddenPanel", FieldKind::Bool, false, false, nullptr, {}},
          {"audio", FieldKind::Record, false, false, &audio_preferences_spec(), {}},
          {"ai", FieldKind::Record, false, false, &ai_settings_spec(), {}},
      },
      true,
      true};
  return spec;
}

AudioPreferences audio_preferences_from(const json::Json& r) {
  AudioPreferences p;
  if (auto it = r.find("inputDeviceName"); it != r.end() && it->is_string()) p.inputDeviceName = it->get<std::string>();
  if (auto it = r.find("interactionSoundEnabled"); it != r.end()) p.interactionSoundEnabled = it->get<bool>();
  return p;
}

AiSettings ai_settings_from(const json::Json& r) {
  // Missing keys take the default column, never what was stored before.
  AiSettings s = default_ai_settings();
  if (auto it = r.find("asrBaseUrl"); it != r.end()) s.asrBaseUrl = it->get<std::string>();
  if (auto it = r.find("asrModel"); it != r.end()) s.asrModel = it->get<std::string>();
  if (auto it = r.find("polishBaseUrl"); it != r.end()) s.polishBaseUrl = it->get<std::string>();
  if (auto it = r.find("polishModel"); it != r.end()) s.polishModel = it->get<std::string>();
  if (auto it = r.find("reuseAsrKeyForPolish"); it != r.end()) s.reuseAsrKeyForPolish = it->get<bool>();
  if (auto it = r.find("rulePreset"); it != r.end()) s.rulePreset = *rule_preset_from_name(it->get<std::string>());
  if (auto it = r.find("customRule"); it != r.end()) s.customRule = it->get<std::string>();
  return s;
}

AppPreferences app_preferences_from(const json::Json& r) {
  AppPreferences p;
  p.ai = default_ai_settings();
  if (auto it = r.find("startupHiddenPanel"); it != r.end()) p.startupHiddenPanel = it->get<bool>();
  if (auto it = r.find("audio"); it != r.end()) p.audio = audio_preferences_from(*it);
  if (auto it = r.find("ai"); it != r.end()) p.ai = ai_settings_from(*it);
  return p;
}

json::OrderedJson to_json(const AudioPreferences& p) {
  json::OrderedJson o = json::OrderedJson::object();
  o["inputDeviceName"] = p.inputDeviceName ? json::OrderedJson(*p.inputDeviceName) : json::OrderedJson(nullptr);
  o["interactionSoundEnabled"] = p.interactionSoundEnabled;
  return o;
}

json::OrderedJson to_json(const AiSettings& s) {
  json::OrderedJson o = json::OrderedJson::object();
  o["asrBaseUrl"] = s.asrBaseUrl;
  o["asrModel"] = s.asrModel;
  o["polishBaseUrl"] = s.polishBaseUrl;
  o["polishModel"] = s.polishModel;
  o["reuseAsrKeyForPolish"] = s.reuseAsrKeyForPolish;
  o["rulePreset"] = std::string(rule_preset_name(s.rulePreset));
  o["customRule"] = s.customRule;
  return o;
}

json::OrderedJson to_json(const AppPreferences& p) {
  json::OrderedJson o = json::OrderedJson::object();
  o["startupHiddenPanel"] = p.startupHiddenPanel;
  o["audio"] = to_json(p.audio);
  o["ai"] = to_json(p.ai);
  return o;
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
  AppPreferences prefs;
  prefs.ai = default_ai_settings();
  if (auto bytes = files::read_file(path)) {
    if (auto record = json::parse_record(*bytes, app_preferences_spec())) prefs = app_preferences_from(*record);
  }
  prefs.ai = normalize_ai_settings(std::move(prefs.ai));
  return prefs;
}

Status save_preferences(const std::filesystem::path& path, const AppPreferences& prefs) {
  if (auto made = files::create_directories(path.parent_path()); !made)
    return fail("failed to create preferences directory: " + made.error());
  std::string text;
  try {
    text = json::to_pretty(to_json(prefs));
  } catch (const std::exception& e) {
    return fail(std::string("failed to serialize preferences: ") + e.what());
  }
  if (auto written = files::write_file_atomic(path, text); !written)
    return fail("failed to save preferences: " + written.error());
  return {};
}

}  // namespace kestrova::settings
