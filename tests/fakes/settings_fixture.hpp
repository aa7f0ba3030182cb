#pragma once
#include "fakes/fake_clock.hpp"
#include "fakes/fake_credential_store.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "settings/api_keys.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings_commands.hpp"
#include "readiness/readiness.hpp"

namespace kestrova::fakes {

// A data folder in a temp dir, fake tray/events/store, and the settings owners over them.
struct SettingsFixture {
  TempDir dir;
  FakeEnvironment env;
  FakeClock clock;
  FakeTray tray;
  RecordingEventSink events;
  FakeCredentialStore store;
  std::optional<std::string> device = "Built-in Mic";
  readiness::Readiness readiness{settings::data_folder_lookup(env), clock, tray, [this] { return device; }};
  settings::SettingsCommands settings{env, readiness, events};
  settings::ApiKeys keys{store, readiness};

  SettingsFixture() { env.set("LOCALAPPDATA", dir.path().string()); }
  std::filesystem::path folder() const { return dir.path() / "Kestrova"; }
};

}  // namespace kestrova::fakes
