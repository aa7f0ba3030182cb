#pragma once
#include <memory>

#include "platform/clock.hpp"

namespace kestrova::platform {

// The C library's clocks. The local offset follows a change of TZ or of /etc/localtime while
// the program runs.
std::unique_ptr<Clock> make_posix_clock();

}  // namespace kestrova::platform
