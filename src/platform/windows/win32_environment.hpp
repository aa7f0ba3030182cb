#pragma once
#include <memory>

#include "platform/environment.hpp"

namespace kestrova::platform {

// The process environment through GetEnvironmentVariableW, as UTF-8.
std::unique_ptr<Environment> make_win32_environment();

}  // namespace kestrova::platform
