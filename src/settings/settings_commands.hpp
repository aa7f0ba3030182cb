#pragma once
// The six settings commands over "preferences.json".
#include "common/ports.hpp"
#include "common/result.hpp"
#include "platform/environment.hpp"
#include "settings/preferences.hpp"
#include "readiness/readiness.hpp"

namespace kestrova::settings {

class SettingsCommands {
 public:
  SettingsCommands(const platform::Environment& env, readiness::Readiness& readiness, EventSink& events);

  AiSettings get_ai_settings() const;
  Result<AiSettings> set_ai_settings(const AiSettings& settings);
  AudioPreferences get_audio_preferences() const;
  Result<AudioPreferences> set_audio_preferences(const AudioPreferences& preferences);
  bool get_startup_hidden_panel() const;
  Result<bool> set_startup_hidden_panel(bool enabled);

 private:
  const platform::Environment& env_;
  readiness::Readiness& readiness_;
  EventSink& events_;
};

}  // namespace kestrova::settings
