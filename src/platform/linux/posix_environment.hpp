#pragma once
#include <memory>

#include "platform/environment.hpp"

namespace kestrova::platform {

// The process environment through getenv.
std::unique_ptr<Environment> make_posix_environment();

}  // namespace kestrova::platform
