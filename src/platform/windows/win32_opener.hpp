#pragma once
#include <memory>

#include "platform/opener.hpp"

namespace kestrova::platform {

// ShellExecuteW with the "open" verb for the addresses that `openable_address` accepts; the
// address is never handed to a command interpreter.
std::unique_ptr<Opener> make_win32_opener();

}  // namespace kestrova::platform
