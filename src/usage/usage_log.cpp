#include "usage/usage_log.hpp"

#include <limits>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::usage {

namespace {
constexpr std::string_view FLASH_MODEL = "qwen-flash";
constexpr std::string_view PLUS_MODEL = "qwen-plus";

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool tag_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  for (std::size_t i = 0; i < 4; ++i)
    if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
  return true;
}
}  // namespace

UsageEvent build_usage_event(const settings::AiSettings& settings, std::uint64_t audio_ms,
                             std::uint64_t output_chars, const TokenUsage& tokens, std::string_view result,
                             const LocalDateTime& at) {
  UsageEvent e;
  e.createdAt = format_rfc3339(at);
  e.localDay = format_local_day(at);
  e.localMonth = format_local_month(at);
  e.asrModel = settings.asrModel;
  bool flash = text::trim(settings.polishModel) == FLASH_MODEL;
  e.polishModel = std::string(flash ? FLASH_MODEL : PLUS_MODEL);
  double prompt_price = flash ? FLASH_PROMPT_PRICE_PER_MILLION : PLUS_PROMPT_PRICE_PER_MILLION;
  double completion_price = flash ? FLASH_COMPLETION_PRICE_PER_MILLION : PLUS_COMPLETION_PRICE_PER_MILLION;
  e.audioMs = audio_ms;
  e.outputChars = output_chars;
  e.promptTokens = tokens.prompt_tokens;
  e.completionTokens = tokens.completion_tokens;
  e.totalTokens = tokens.total_tokens;
  e.asrCostCny = (static_cast<double>(audio_ms) / 1000.0) * ASR_PRICE_PER_SECOND;
  e.polishCostCny = (static_cast<double>(tokens.prompt_tokens) / 1'000'000.0) * prompt_price +
                    (static_cast<double>(tokens.completion_tokens) / 1'000'000.0) * completion_price;
  e.totalCostCny = e.asrCostCny + e.polishCostCny;
  e.result = std::string(result);
  e.usageMissing = tokens.usage_missing;
  return e;
}

std::optional<std::uint64_t> wav_duration_ms(std::span<const std::uint8_t> wav) {
  if (wav.size() < 12 || !tag_is(wav, 0, "RIFF")) return std::nullopt;
  if (!tag_is(wav, 8, "WAVE") || wav.size() < 20) return std::nullopt;
  std::optional<std::uint32_t> byte_rate;
  std::optional<std::uint64_t> data_length;
  std::uint64_t offset = 12;
  while (offset + 8 <= wav.size()) {
    std::uint64_t size = read_u32(wav, offset + 4);
    std::uint64_t end = offset + 8 + size;
    if (end > wav.size()) break;
    if (tag_is(wav, offset, "fmt ") && size >= 16)
      byte_rate = read_u32(wav, offset + 8 + 8);
    else if (tag_is(wav, offset, "data"))
      data_length = size;
    offset = end + (size % 2);
  }
  if (!byte_rate || *byte_rate == 0 || !data_length) return std::nullopt;
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(*data_length, std::uint64_t{1000}, &product))
    product = std::numeric_limits<std::uint64_t>::max();
  return product / *byte_rate;
}

const json::Record<UsageEvent>& usage_event_record() {
  using json::field, json::REQUIRED;
  using E = UsageEvent;
  static const json::Record<UsageEvent> record{
      "UsageEvent",
      {
          field("createdAt", &E::createdAt, REQUIRED),
          field("localDay", &E::localDay, REQUIRED),
          field("localMonth", &E::localMonth, REQUIRED),
          field("asrModel", &E::asrModel, REQUIRED),
          field("polishModel", &E::polishModel, REQUIRED),
          field("audioMs", &E::audioMs, REQUIRED),
          field("outputChars", &E::outputChars, REQUIRED),
          field("promptTokens", &E::promptTokens, REQUIRED),
          field("completionTokens", &E::completionTokens, REQUIRED),
          field("totalTokens", &E::totalTokens, REQUIRED),
          field("asrCostCny", &E::asrCostCny, REQUIRED),
          field("polishCostCny", &E::polishCostCny, REQUIRED),
          field("totalCostCny", &E::totalCostCny, REQUIRED),
          field("result", &E::result, REQUIRED),
          field("usageMissing", &E::usageMissing, REQUIRED),
      }};
  return record;
}

json::OrderedJson to_json(const UsageEvent& event) { return usage_event_record().to_json(event); }

std::string format_usage_line(const UsageEvent& event) { return json::to_compact(to_json(event)) + "\n"; }

std::optional<std::filesystem::path> usage_events_path(const platform::Environment& env) {
  auto folder = settings::data_folder(env);
  if (!folder) return std::nullopt;
  return *folder / USAGE_EVENTS_FILE;
}

Status append_usage_event(const std::filesystem::path& path, const UsageEvent& event) {
  if (auto made = files::create_directories(path.parent_path()); !made)
    return fail("failed to create usage directory: " + made.error());
  auto appended = files::append_line(path, format_usage_line(event));
  if (!appended)
    return fail((appended.error().step == files::AppendStep::Open ? "failed to open usage events file: "
                                                                  : "failed to write usage event: ") +
                appended.error().message);
  return {};
}

UsageLog::UsageLog(const platform::Environment& env, const platform::Clock& clock, EventSink& events)
    : env_(env), clock_(clock), events_(events) {}

std::optional<std::filesystem::path> UsageLog::usage_events_path() const { return usage::usage_events_path(env_); }

UsageEvent UsageLog::build_usage_event(const settings::AiSettings& settings, std::uint64_t audio_ms,
                                       std::uint64_t output_chars, const TokenUsage& tokens,
                                       std::string_view result) const {
  return usage::build_usage_event(settings, audio_ms, output_chars, tokens, result, local_now(clock_));
}

Status UsageLog::append_usage_event(const UsageEvent& event) const {
  auto path = usage_events_path();
  if (!path) return fail("usage events directory is unavailable");
  return usage::append_usage_event(*path, event);
}

Status UsageLog::record_usage_event(const UsageEvent& event) const {
  if (auto appended = append_usage_event(event); !appended) return appended;
  events_.emit(USAGE_STATS_UPDATED, json::OrderedJson(nullptr));
  return {};
}

}  // namespace kestrova::usage
