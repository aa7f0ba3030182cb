#include <windows.h>

#include <thread>

#include "platform/windows/win32_clock.hpp"

namespace kestrova::platform {

namespace {
// 100-ns intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr long long FILETIME_UNIX_EPOCH = 116444736000000000LL;

long long filetime_ticks(const FILETIME& ft) {
  return static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

class WindowsClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }

  // The zone's rules for the instant's own year, so summer time counts where it applies.
  int local_offset_seconds(std::chrono::system_clock::time_point t) const override {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const unsigned long long ticks = static_cast<unsigned long long>(seconds * 10'000'000LL + FILETIME_UNIX_EPOCH);
    FILETIME utc_ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    FILETIME local_ft{};
    if (!FileTimeToSystemTime(&utc_ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &local_ft))
      return 0;
    return static_cast<int>((filetime_ticks(local_ft) - filetime_ticks(utc_ft)) / 10'000'000LL);
  }
};
}  // namespace

std::unique_ptr<Clock> make_win32_clock() { return std::make_unique<WindowsClock>(); }

}  // namespace kestrova::platform
