#pragma once
// Where the program's own files live. Read again at every use; reading never creates the folder.
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/environment.hpp"

namespace kestrova::settings {

// "Kestrova" under LOCALAPPDATA, else APPDATA (present counts even when empty), else, on Linux
// only, the XDG data home ($XDG_DATA_HOME when set and not empty, else $HOME/.local/share); none
// when nothing applies.
std::optional<std::filesystem::path> data_folder(const platform::Environment& env);
// data_folder as a lookup that reads the environment again at every call.
std::function<std::optional<std::filesystem::path>()> data_folder_lookup(const platform::Environment& env);

// The roaming application-data folder of the application identifier: APPDATA on Windows, the XDG
// data home elsewhere, joined with "com.halvorn.kestrova".
std::optional<std::filesystem::path> app_data_folder(const platform::Environment& env);

}  // namespace kestrova::settings
