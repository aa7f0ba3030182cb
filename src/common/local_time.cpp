#include "common/local_time.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrova {

namespace {
using namespace std::chrono;

year_month_day date_of(const LocalDateTime& t) { return year_month_day(floor<days>(t.wall)); }

std::string format_date(const year_month_day& d, bool with_day) {
  char buf[32];
  int y = static_cast<int>(d.year());
  unsigned m = static_cast<unsigned>(d.month());
  if (with_day)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, static_cast<unsigned>(d.day()));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u", y, m);
  return buf;
}
}  // namespace

LocalDateTime local_now(const platform::Clock& clock) {
  auto now = clock.now();
  int offset = clock.local_offset_seconds(now);
  return {time_point_cast<nanoseconds>(now) + seconds(offset), offset};
}

std::string format_rfc3339(const LocalDateTime& t) {
  auto day = floor<days>(t.wall);
  hh_mm_ss<nanoseconds> time(t.wall - day);
  std::string out = format_date(year_month_day(day), true);
  char buf[48];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  out += buf;
  long long ns = time.subseconds().count();
  if (ns != 0) {
    if (ns % 1'000'000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
    else if (ns % 1'000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
    else
      std::snprintf(buf, sizeof buf, ".%09lld", ns);
    out += buf;
  }
  int offset_minutes = std::abs(t.offset_seconds) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                offset_minutes % 60);
  out += buf;
  return out;
}

std::string format_local_day(const LocalDateTime& t) { return format_date(date_of(t), true); }

std::string format_local_month(const LocalDateTime& t) { return format_date(date_of(t), false); }

std::string format_file_stamp(const LocalDateTime& t) {
  auto day = floor<days>(t.wall);
  year_month_day d(day);
  hh_mm_ss<nanoseconds> time(t.wall - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

}  // namespace kestrova
