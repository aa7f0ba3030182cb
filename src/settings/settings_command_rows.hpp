#pragma once
#include "common/command_table.hpp"
#include "settings/api_keys.hpp"
#include "settings/settings_commands.hpp"
#include "readiness/readiness.hpp"

namespace kestrova::settings {

// Rows of the settings, API key and readiness commands.
void add_settings_commands(CommandTable& table, SettingsCommands& settings, ApiKeys& keys, readiness::Readiness& readiness);

}  // namespace kestrova::settings
