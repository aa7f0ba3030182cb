// The POSIX clock's local time against real zone data, with the zone changed while the process runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/local_time.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/linux/posix_clock.hpp"
#include "usage/usage_summary.hpp"

namespace kestrova {
namespace {

using namespace std::chrono;

// Sets TZ for the test and puts the old value back afterwards.
class ZoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void zone(const std::string& tz) { setenv("TZ", tz.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

// 2026-01-15T12:00:00Z and 2026-07-15T12:00:00Z.
const system_clock::time_point WINTER = sys_days(year(2026) / 1 / 15) + hours(12);
const system_clock::time_point SUMMER = sys_days(year(2026) / 7 / 15) + hours(12);

TEST_F(ZoneFixture, OffsetFollowsAZoneChangeWhileRunning) {
  const auto owned = platform::make_posix_clock();
  const platform::Clock& clock = *owned;
  struct Step {
    std::string tz;
    int winter, summer;
  } steps[] = {
      {"UTC", 0, 0},
      {"Asia/Tokyo", 9 * 3600, 9 * 3600},
      {"America/New_York", -5 * 3600, -4 * 3600},
      {"Asia/Kolkata", 5 * 3600 + 1800, 5 * 3600 + 1800},
      {"UTC", 0, 0},
      {"JST-9", 9 * 3600, 9 * 3600},  // a rule written out, no zone file
  };
  for (const auto& s : steps) {
    zone(s.tz);
    EXPECT_EQ(clock.local_offset_seconds(WINTER), s.winter) << s.tz;
    EXPECT_EQ(clock.local_offset_seconds(SUMMER), s.summer) << s.tz;
  }
}

TEST_F(ZoneFixture, ZoneFileNamedByPathIsReadWhenTheNameChanges) {
  fakes::TempDir dir;
  // Two private zone files, as /etc/localtime would be after the system's zone is switched.
  std::filesystem::copy_file("/usr/share/zoneinfo/UTC", dir.path() / "utc");
  std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", dir.path() / "tokyo");
  const auto owned = platform::make_posix_clock();
  const platform::Clock& clock = *owned;
  zone(":" + (dir.path() / "utc").string());
  EXPECT_EQ(clock.local_offset_seconds(WINTER), 0);
  zone(":" + (dir.path() / "tokyo").string());
  EXPECT_EQ(clock.local_offset_seconds(WINTER), 9 * 3600);
}

TEST_F(ZoneFixture, UsageLinesAndTheSummaryFollowTheNewZone) {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("LOCALAPPDATA", dir.path().string());
  fakes::RecordingEventSink sink;
  const auto clock = platform::make_posix_clock();
  usage::UsageLog log(env, *clock, sink);
  const settings::AiSettings ai = settings::default_ai_settings();

  // Fourteen hours east and twelve hours west of UTC are never on the same date.
  zone("Pacific/Kiritimati");
  auto east = log.build_usage_event(ai, 1000, 1, {}, "pasted");
  EXPECT_TRUE(east.createdAt.ends_with("+14:00")) << east.createdAt;
  ASSERT_TRUE(log.record_usage_event(east));
  EXPECT_EQ(usage::get_usage_summary(log, "today")->callCount, 1u);

  zone("Etc/GMT+12");
  auto west = log.build_usage_event(ai, 1000, 1, {}, "pasted");
  EXPECT_TRUE(west.createdAt.ends_with("-12:00")) << west.createdAt;
  EXPECT_NE(west.localDay, east.localDay);
  EXPECT_EQ(west.localDay, format_local_day(local_now(*platform::make_posix_clock())));
  EXPECT_EQ(usage::get_usage_summary(log, "today")->callCount, 0u);
  ASSERT_TRUE(log.record_usage_event(west));
  EXPECT_EQ(usage::get_usage_summary(log, "today")->callCount, 1u);
  EXPECT_EQ(usage::get_usage_summary(log, "all")->callCount, 2u);
}

}  // namespace
}  // namespace kestrova
