#pragma once
#include <memory>

#include "platform/clock.hpp"

namespace kestrova::platform {

// The system's clocks; the local offset by the time zone's rules for the instant's own year.
std::unique_ptr<Clock> make_win32_clock();

}  // namespace kestrova::platform
