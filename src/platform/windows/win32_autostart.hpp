#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/autostart.hpp"

namespace kestrova::platform {

// The current user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run): a value named
// `value_name` holding the quoted path of `executable`, no arguments. Enabled when the value
// exists.
std::unique_ptr<Autostart> make_win32_autostart(std::wstring value_name, std::filesystem::path executable);

// The Run-key data for a program path: the path in double quotes.
std::wstring run_key_command(const std::filesystem::path& executable);

// The running program's path (GetModuleFileNameW), empty when it cannot be read.
std::filesystem::path win32_current_executable();

}  // namespace kestrova::platform
