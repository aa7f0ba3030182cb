#pragma once
// Totals of the usage log for today, the current month or all time, recomputed from the whole
// file at every call.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "usage/usage_log.hpp"

namespace kestrova::usage {

struct UsageSummary {
  std::string period;
  std::uint64_t callCount = 0;
  std::uint64_t audioMs = 0;
  std::uint64_t outputChars = 0;
  std::uint64_t promptTokens = 0;
  std::uint64_t completionTokens = 0;
  std::uint64_t totalTokens = 0;
  double asrCostCny = 0;
  double polishCostCny = 0;
  double totalCostCny = 0;
  std::uint64_t plusCalls = 0;
  std::uint64_t flashCalls = 0;
  std::uint64_t usageMissingCalls = 0;
  bool operator==(const UsageSummary&) const = default;
};

// The reply, 13 keys in order.
json::OrderedJson to_json(const UsageSummary& summary);

// The period must be "today", "month" or "all" (else "unsupported usage period: " and the text,
// checked before the file is touched). A missing, unreadable or non-UTF-8 file gives all zeros;
// a line that is not a valid record is skipped. `today` is "YYYY-MM-DD", `month` "YYYY-MM".
Result<UsageSummary> summarize_usage(const std::filesystem::path& path, std::string_view period,
                                     std::string_view today, std::string_view month);

// The counting part over the file's text, for a period already checked.
UsageSummary summarize_usage_text(std::string_view text, std::string_view period, std::string_view today,
                                  std::string_view month);

// Whether a line is in the exact form the log is written in ("\n" or "\r\n" ended, or the last
// line without either), which the summary reads without the strict reader; any other line is
// read by the strict reader. The line must be valid UTF-8.
bool is_written_usage_line(std::string_view line);

// Reads the local clock once for today and the current month, then summarizes the log.
// "usage events directory is unavailable" when there is no data folder.
Result<UsageSummary> get_usage_summary(const UsageLog& log, std::string_view period);

}  // namespace kestrova::usage
