#pragma once
// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/kestrova.desktop, else
// ~/.config/autostart/kestrova.desktop, starting `executable` with no arguments.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"
#include "platform/environment.hpp"

namespace kestrova::platform {

// The Exec value for one program path: quoted by the desktop-entry rules where needed, every
// literal % written %%.
std::string desktop_entry_exec(std::string_view path);

std::unique_ptr<Autostart> make_xdg_autostart(const Environment& env, std::filesystem::path executable);

// The running program's absolute path (/proc/self/exe).
std::filesystem::path current_executable();

}  // namespace kestrova::platform
