#pragma once
// The Windows shell's small facilities: one instance per user, the Run-key autostart entry, the
// link opener and the program's own path.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"

namespace kestrova::platform {

// One running instance per identifier and user: a named mutex in the session's namespace and a
// named pipe, both named for the identifier and the user's SID. Only the same user may open the
// pipe, and a later launch talks only to a pipe server of its own user. A running instance that
// cannot be reached within about two seconds counts as none (this process then runs without a
// guard). A later launch lets the running instance take the foreground before it hands over.
// `on_second` runs on the guard's thread.
InstanceClaim claim_win32_single_instance(std::string_view identifier, SecondInstanceHandler on_second);

// The current user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run): a value named
// `value_name` holding the quoted path of `executable`, no arguments. Enabled when the value
// exists.
std::unique_ptr<Autostart> make_win32_autostart(std::wstring value_name, std::filesystem::path executable);

// The Run-key data for a program path: the path in double quotes.
std::wstring run_key_command(const std::filesystem::path& executable);

// ShellExecuteW with the "open" verb for the addresses that `openable_address` accepts; the
// address is never handed to a command interpreter.
std::unique_ptr<Opener> make_win32_opener();

// The running program's path (GetModuleFileNameW), empty when it cannot be read.
std::filesystem::path win32_current_executable();

}  // namespace kestrova::platform
