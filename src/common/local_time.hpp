#pragma once
// One reading of the local date and time, and its text forms.
#include <chrono>
#include <string>

#include "platform/clock.hpp"

namespace kestrova {

struct LocalDateTime {
  // The local wall-clock time, held as if it were UTC (so the calendar fields read directly).
  std::chrono::sys_time<std::chrono::nanoseconds> wall;
  int offset_seconds = 0;  // local time minus UTC, east positive
};

// Reads the clock once and applies the local offset of that instant.
LocalDateTime local_now(const platform::Clock& clock);

// "YYYY-MM-DDTHH:MM:SS", a fraction only when not zero (3, 6 or 9 digits, the fewest that hold
// it exactly), then the offset as "+HH:MM" ("+00:00" for UTC, never "Z").
std::string format_rfc3339(const LocalDateTime& t);

// "YYYY-MM-DD".
std::string format_local_day(const LocalDateTime& t);

// "YYYY-MM".
std::string format_local_month(const LocalDateTime& t);

// "YYYYMMDD-HHMMSS" (strftime "%Y%m%d-%H%M%S"), for file names.
std::string format_file_stamp(const LocalDateTime& t);

}  // namespace kestrova
