#pragma once
#include <atomic>
#include <chrono>

#include "platform/clock.hpp"

namespace kestrova::fakes {

// Time moves only when told to; sleeping advances both clocks at once.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t unix_seconds = 1'767'225'600, int offset_seconds = 0)
      : wall_ms_(unix_seconds * 1000), offset_(offset_seconds) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms_.load()));
  }
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_ms_.load()));
  }
  void sleep_for(std::chrono::milliseconds d) const override {
    slept_ms_ += d.count();
    advance(d);
  }
  int local_offset_seconds(std::chrono::system_clock::time_point) const override { return offset_.load(); }

  void advance(std::chrono::milliseconds d) const {
    wall_ms_ += d.count();
    mono_ms_ += d.count();
  }
  void set_unix_seconds(std::int64_t s) { wall_ms_ = s * 1000; }
  std::int64_t unix_seconds() const { return wall_ms_.load() / 1000; }
  void set_offset(int seconds) { offset_ = seconds; }
  std::int64_t slept_ms() const { return slept_ms_.load(); }

 private:
  mutable std::atomic<std::int64_t> wall_ms_;
  mutable std::atomic<std::int64_t> mono_ms_{0};
  mutable std::atomic<std::int64_t> slept_ms_{0};
  std::atomic<int> offset_;
};

}  // namespace kestrova::fakes
