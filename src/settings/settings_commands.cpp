#include "settings/settings_commands.hpp"

namespace kestrova::settings {

namespace {
constexpr const char* NO_FOLDER = "preferences directory is unavailable";
}

SettingsCommands::SettingsCommands(const platform::Environment& env, readiness::Readiness& readiness, EventSink& events)
    : env_(env), readiness_(readiness), events_(events) {}

AiSettings SettingsCommands::get_ai_settings() const {
  auto path = preferences_path(env_);
  if (!path) return default_ai_settings();
  return load_preferences(*path).ai;
}

Result<AiSettings> SettingsCommands::set_ai_settings(const AiSettings& settings) {
  auto path = preferences_path(env_);
  if (!path) return fail(NO_FOLDER);
  auto prefs = load_preferences(*path);
  prefs.ai = normalize_ai_settings(settings);
  if (auto saved = save_preferences(*path, prefs); !saved) return fail(saved.error());
  return load_preferences(*path).ai;
}

AudioPreferences SettingsCommands::get_audio_preferences() const {
  auto path = preferences_path(env_);
  if (!path) return AudioPreferences{};
  return load_preferences(*path).audio;
}

Result<AudioPreferences> SettingsCommands::set_audio_preferences(const AudioPreferences& preferences) {
  auto path = preferences_path(env_);
  if (!path) return fail(NO_FOLDER);
  auto prefs = load_preferences(*path);
  auto previous = prefs.audio.inputDeviceName;
  prefs.audio = preferences;
  if (auto saved = save_preferences(*path, prefs); !saved) return fail(saved.error());
  if (previous != preferences.inputDeviceName) readiness_.microphone_changed();
  events_.emit("audio-preferences-changed", to_json(preferences));
  return preferences;
}

bool SettingsCommands::get_startup_hidden_panel() const {
  auto path = preferences_path(env_);
  if (!path) return false;
  return load_preferences(*path).startupHiddenPanel;
}

Result<bool> SettingsCommands::set_startup_hidden_panel(bool enabled) {
  auto path = preferences_path(env_);
  if (!path) return fail(NO_FOLDER);
  auto prefs = load_preferences(*path);
  prefs.startupHiddenPanel = enabled;
  if (auto saved = save_preferences(*path, prefs); !saved) return fail(saved.error());
  return enabled;
}

}  // namespace kestrova::settings
