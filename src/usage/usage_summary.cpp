#include "usage/usage_summary.hpp"

#include <limits>

#include "common/local_time.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"

namespace kestrova::usage {

namespace {
enum class Period { Today, Month, All };

std::optional<Period> period_from(std::string_view p) {
  if (p == "today") return Period::Today;
  if (p == "month") return Period::Month;
  if (p == "all") return Period::All;
  return std::nullopt;
}

void add_saturating(std::uint64_t& sum, std::uint64_t v) {
  if (__builtin_add_overflow(sum, v, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
}

void count(UsageSummary& s, const UsageEvent& e) {
  add_saturating(s.callCount, 1);
  add_saturating(s.audioMs, e.audioMs);
  add_saturating(s.outputChars, e.outputChars);
  add_saturating(s.promptTokens, e.promptTokens);
  add_saturating(s.completionTokens, e.completionTokens);
  add_saturating(s.totalTokens, e.totalTokens);
  s.asrCostCny += e.asrCostCny;
  s.polishCostCny += e.polishCostCny;
  s.totalCostCny += e.totalCostCny;
  if (e.polishModel == "qwen-flash")
    add_saturating(s.flashCalls, 1);
  else
    add_saturating(s.plusCalls, 1);
  if (e.usageMissing) add_saturating(s.usageMissingCalls, 1);
}
}  // namespace

json::OrderedJson to_json(const UsageSummary& s) {
  json::OrderedJson j = json::OrderedJson::object();
  j["period"] = s.period;
  j["callCount"] = s.callCount;
  j["audioMs"] = s.audioMs;
  j["outputChars"] = s.outputChars;
  j["promptTokens"] = s.promptTokens;
  j["completionTokens"] = s.completionTokens;
  j["totalTokens"] = s.totalTokens;
  j["asrCostCny"] = s.asrCostCny;
  j["polishCostCny"] = s.polishCostCny;
  j["totalCostCny"] = s.totalCostCny;
  j["plusCalls"] = s.plusCalls;
  j["flashCalls"] = s.flashCalls;
  j["usageMissingCalls"] = s.usageMissingCalls;
  return j;
}

UsageSummary summarize_usage_text(std::string_view text, std::string_view period, std::string_view today,
                                  std::string_view month) {
  UsageSummary s;
  s.period = std::string(period);
  auto which = period_from(period).value_or(Period::All);
  if (!text::is_valid_utf8(text)) return s;
  while (!text.empty()) {
    auto cut = text.find('\n');
    std::size_t len = cut == std::string_view::npos ? text.size() : cut + 1;
    std::string_view line = text.substr(0, len);
    text.remove_prefix(len);
    auto record = json::parse_record(line, usage_event_spec());
    if (!record) continue;
    UsageEvent e = usage_event_from(*record);
    if (which == Period::Today && e.localDay != today) continue;
    if (which == Period::Month && e.localMonth != month) continue;
    count(s, e);
  }
  return s;
}

Result<UsageSummary> summarize_usage(const std::filesystem::path& path, std::string_view period,
                                     std::string_view today, std::string_view month) {
  if (!period_from(period)) return fail("unsupported usage period: " + std::string(period));
  auto text = files::read_file(path);
  if (!text) {
    UsageSummary empty;
    empty.period = std::string(period);
    return empty;
  }
  return summarize_usage_text(*text, period, today, month);
}

Result<UsageSummary> get_usage_summary(const UsageLog& log, std::string_view period) {
  auto now = local_now(log.clock());
  auto path = log.usage_events_path();
  if (!path) return fail("usage events directory is unavailable");
  return summarize_usage(*path, period, format_local_day(now), format_local_month(now));
}

}  // namespace kestrova::usage
