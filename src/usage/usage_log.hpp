#pragma once
// The usage log "usage-events.jsonl": one compact JSON line per voice input that reached text
// delivery, with the models, the audio length, the output length, the polish tokens and the
// estimated costs in CNY.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/ai_client.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/local_time.hpp"
#include "common/ports.hpp"
#include "common/result.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "settings/preferences.hpp"

namespace kestrova::usage {

// Token counts of one polish reply, as the polish request reports them.
using TokenUsage = ai::TokenUsage;

// One line of the log, fields in file order.
struct UsageEvent {
  std::string createdAt;
  std::string localDay;
  std::string localMonth;
  std::string asrModel;
  std::string polishModel;
  std::uint64_t audioMs = 0;
  std::uint64_t outputChars = 0;
  std::uint64_t promptTokens = 0;
  std::uint64_t completionTokens = 0;
  std::uint64_t totalTokens = 0;
  double asrCostCny = 0;
  double polishCostCny = 0;
  double totalCostCny = 0;
  std::string result;
  bool usageMissing = false;
  bool operator==(const UsageEvent&) const = default;
};

// Prices in CNY.
inline constexpr double ASR_PRICE_PER_SECOND = 0.00022;
inline constexpr double FLASH_PROMPT_PRICE_PER_MILLION = 0.16;
inline constexpr double FLASH_COMPLETION_PRICE_PER_MILLION = 1.56;
inline constexpr double PLUS_PROMPT_PRICE_PER_MILLION = 0.83;
inline constexpr double PLUS_COMPLETION_PRICE_PER_MILLION = 8.26;

inline constexpr const char* USAGE_EVENTS_FILE = "usage-events.jsonl";
inline constexpr const char* USAGE_STATS_UPDATED = "usage-stats-updated";

// The values of `result`.
inline constexpr const char* USAGE_RESULT_PASTED = "pasted";
inline constexpr const char* USAGE_RESULT_COPIED = "copied";
inline constexpr const char* USAGE_RESULT_PASTE_FAILED = "paste_failed";

// Never fails. `at` is the one reading of the local clock the three date fields come from.
UsageEvent build_usage_event(const settings::AiSettings& settings, std::uint64_t audio_ms,
                             std::uint64_t output_chars, const TokenUsage& tokens, std::string_view result,
                             const LocalDateTime& at);

// The audio length of a RIFF/WAVE buffer in milliseconds; none when the buffer is malformed.
std::optional<std::uint64_t> wav_duration_ms(std::span<const std::uint8_t> wav);

// The 15 fields in file order, all required.
const json::Record<UsageEvent>& usage_event_record();
// The record as a JSON object with the 15 keys in file order.
json::OrderedJson to_json(const UsageEvent& event);
// The log line: compact JSON followed by "\n".
std::string format_usage_line(const UsageEvent& event);

// "usage-events.jsonl" in the data folder; none when there is no data folder.
std::optional<std::filesystem::path> usage_events_path(const platform::Environment& env);

// Appends one line, creating the folder and the file when missing. When the file does not end in "\n" (a partial line left by a crash), the
// line is preceded by one, so it never joins the broken one. One append call per line.
Status append_usage_event(const std::filesystem::path& path, const UsageEvent& event);

// The log as the pipeline and the commands see it. Safe to use from any thread; holds no lock.
class UsageLog {
 public:
  UsageLog(const platform::Environment& env, const platform::Clock& clock, EventSink& events);

  std::optional<std::filesystem::path> usage_events_path() const;

  // Reads the local clock once.
  UsageEvent build_usage_event(const settings::AiSettings& settings, std::uint64_t audio_ms,
                               std::uint64_t output_chars, const TokenUsage& tokens, std::string_view result) const;

  // Errors: "usage events directory is unavailable", "failed to create usage directory: ",
  // "failed to open usage events file: " or "failed to write usage event: " and the cause.
  Status append_usage_event(const UsageEvent& event) const;

  // Appends, then emits "usage-stats-updated" with a null payload. On an error nothing is emitted.
  // Calls the event sink: never call it while holding a lock.
  Status record_usage_event(const UsageEvent& event) const;

  const platform::Environment& environment() const { return env_; }
  const platform::Clock& clock() const { return clock_; }

 private:
  const platform::Environment& env_;
  const platform::Clock& clock_;
  EventSink& events_;
};

}  // namespace kestrova::usage
