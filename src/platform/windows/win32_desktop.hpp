#pragma once
#include <memory>

#include "platform/desktop.hpp"

namespace kestrova::platform {

// The Win32 desktop: window queries, foreground changes, GetAsyncKeyState and SendInput.
std::unique_ptr<Desktop> make_win32_desktop();

}  // namespace kestrova::platform
