#include <ctime>
#include <thread>

#include "platform/linux/posix_clock.hpp"

namespace kestrova::platform {

namespace {
class PosixClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
  int local_offset_seconds(std::chrono::system_clock::time_point t) const override {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    // localtime_r keeps the zone it first read; tzset looks at TZ and /etc/localtime again (a
    // stat when neither changed), so a zone change while the program runs is followed.
    tzset();
    localtime_r(&tt, &local);
    return static_cast<int>(local.tm_gmtoff);
  }
};
}  // namespace

std::unique_ptr<Clock> make_posix_clock() { return std::make_unique<PosixClock>(); }

}  // namespace kestrova::platform
