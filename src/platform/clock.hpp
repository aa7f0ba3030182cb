#pragma once
// Wall clock, monotonic clock, sleeping and the local time offset.
#include <chrono>

namespace kestrova::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
  // Offset of local time from UTC at instant `t`, in seconds (east positive).
  virtual int local_offset_seconds(std::chrono::system_clock::time_point t) const = 0;
};

}  // namespace kestrova::platform
