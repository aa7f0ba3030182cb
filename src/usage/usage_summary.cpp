#include "usage/usage_summary.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "common/local_time.hpp"
#include "common/record.hpp"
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

UsageSummary zero_summary(std::string_view period) {
  UsageSummary s;
  s.period = std::string(period);
  return s;
}

void add_saturating(std::uint64_t& sum, std::uint64_t v) {
  if (__builtin_add_overflow(sum, v, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
}

// The fields of one record that the totals need, borrowed from the line or from a parsed record.
struct Counted {
  std::string_view localDay, localMonth, polishModel;
  std::uint64_t audioMs = 0, outputChars = 0, promptTokens = 0, completionTokens = 0, totalTokens = 0;
  double asrCostCny = 0, polishCostCny = 0, totalCostCny = 0;
  bool usageMissing = false;
};

Counted counted_of(const UsageEvent& e) {
  return {e.localDay,     e.localMonth,      e.polishModel,      e.audioMs,       e.outputChars,
          e.promptTokens, e.completionTokens, e.totalTokens,     e.asrCostCny,    e.polishCostCny,
          e.totalCostCny, e.usageMissing};
}

// Reads only the exact form format_usage_line writes (keys in order, no white space, strings
// without escapes, then "\n" or the end, with a "\r" before it as an editor on Windows leaves
// it), which is every line the program wrote. Whatever it
// accepts the strict reader accepts with the same values; anything else goes to the strict
// reader. It is here because the strict reader alone takes about ten times longer over a big log.
// The text must already be valid UTF-8.
class CanonicalLine {
 public:
  explicit CanonicalLine(std::string_view line) : s_(line) {}

  bool read(Counted& c) {
    const auto& k = keys();
    std::string_view ignored;
    return key(k[0]) && text(ignored) && key(k[1]) && text(c.localDay) && key(k[2]) && text(c.localMonth) &&
           key(k[3]) && text(ignored) && key(k[4]) && text(c.polishModel) && key(k[5]) && whole(c.audioMs) &&
           key(k[6]) && whole(c.outputChars) && key(k[7]) && whole(c.promptTokens) && key(k[8]) &&
           whole(c.completionTokens) && key(k[9]) && whole(c.totalTokens) && key(k[10]) && number(c.asrCostCny) &&
           key(k[11]) && number(c.polishCostCny) && key(k[12]) && number(c.totalCostCny) && key(k[13]) &&
           text(ignored) && key(k[14]) && boolean(c.usageMissing) && literal("}") && line_end();
  }

 private:
  // "{\"createdAt\":", ",\"localDay\":", ... from the record table, so the two never drift apart.
  static const std::array<std::string, 15>& keys() {
    static const std::array<std::string, 15> k = [] {
      std::array<std::string, 15> out;
      const auto& fields = usage_event_record().spec().fields;
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i ? ",\"" : "{\"") + fields.at(i).key + "\":";
      return out;
    }();
    return k;
  }
  bool at_end() const { return p_ == s_.size(); }
  bool literal(std::string_view t) {
    if (s_.substr(p_, t.size()) != t) return false;
    p_ += t.size();
    return true;
  }
  bool key(const std::string& k) { return literal(k); }
  // "\n", "\r\n", or for the last line "\r" or nothing; then the end.
  bool line_end() {
    literal("\r");
    literal("\n");
    return at_end();
  }
  bool text(std::string_view& out) {
    if (!literal("\"")) return false;
    std::size_t begin = p_;
    for (; p_ < s_.size(); ++p_) {
      auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        out = s_.substr(begin, p_++ - begin);
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }
  bool digit() const { return p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9'; }
  // JSON digits with no leading zero; false when there are none.
  bool integer_digits() {
    if (!digit()) return false;
    if (s_[p_++] == '0') return !digit();
    while (digit()) ++p_;
    return true;
  }
  bool whole(std::uint64_t& out) {
    std::size_t begin = p_;
    if (!integer_digits()) return false;
    auto r = std::from_chars(s_.data() + begin, s_.data() + p_, out);
    return r.ec == std::errc() && r.ptr == s_.data() + p_;
  }
  bool number(double& out) {
    std::size_t begin = p_;
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    if (!integer_digits()) return false;
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    auto r = std::from_chars(s_.data() + begin, s_.data() + p_, out);
    return r.ec == std::errc() && r.ptr == s_.data() + p_;
  }
  bool boolean(bool& out) {
    if (literal("true")) return out = true, true;
    if (literal("false")) return out = false, true;
    return false;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

bool is_written_usage_line(std::string_view line) {
  Counted ignored;
  return CanonicalLine(line).read(ignored);
}

namespace {
void count(UsageSummary& s, const Counted& e) {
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

json::OrderedJson to_json(const UsageSummary& summary) {
  using json::field;
  using S = UsageSummary;
  static const json::Record<UsageSummary> record{
      "UsageSummary",
      {
          field("period", &S::period),
          field("callCount", &S::callCount),
          field("audioMs", &S::audioMs),
          field("outputChars", &S::outputChars),
          field("promptTokens", &S::promptTokens),
          field("completionTokens", &S::completionTokens),
          field("totalTokens", &S::totalTokens),
          field("asrCostCny", &S::asrCostCny),
          field("polishCostCny", &S::polishCostCny),
          field("totalCostCny", &S::totalCostCny),
          field("plusCalls", &S::plusCalls),
          field("flashCalls", &S::flashCalls),
          field("usageMissingCalls", &S::usageMissingCalls),
      }};
  return record.to_json(summary);
}

namespace {
// Cuts the log into lines as it arrives in pieces; each line keeps its "\n", a last piece without
// one is a line when not empty. UTF-8 is checked line by line, which is the same as checking the
// whole text since no multi-byte sequence holds a "\n" byte.
class SummaryBuilder {
 public:
  SummaryBuilder(std::string_view period, std::string_view today, std::string_view month)
      : period_(period_from(period).value_or(Period::All)), today_(today), month_(month) {
    summary_.period = std::string(period);
  }

  void feed(std::string_view piece) {
    while (!piece.empty()) {
      auto cut = piece.find('\n');
      if (cut == std::string_view::npos) {
        carry_.append(piece);
        return;
      }
      auto line = piece.substr(0, cut + 1);
      piece.remove_prefix(cut + 1);
      if (carry_.empty()) {
        take(line);
      } else {
        carry_.append(line);
        take(carry_);
        carry_.clear();
      }
    }
  }

  UsageSummary finish() {
    if (!carry_.empty()) take(carry_);
    carry_.clear();
    return valid_utf8_ ? summary_ : zero_summary(summary_.period);
  }

 private:
  void take(std::string_view line) {
    if (!valid_utf8_ || !(valid_utf8_ = text::is_valid_utf8(line))) return;
    Counted e;
    UsageEvent parsed;  // owns the texts `e` borrows when the strict reader was needed
    if (!CanonicalLine(line).read(e)) {
      auto record = usage_event_record().parse(line);
      if (!record) return;
      parsed = std::move(*record);
      e = counted_of(parsed);
    }
    if (period_ == Period::Today && e.localDay != today_) return;
    if (period_ == Period::Month && e.localMonth != month_) return;
    count(summary_, e);
  }

  Period period_;
  std::string_view today_, month_;
  UsageSummary summary_;
  std::string carry_;
  bool valid_utf8_ = true;
};

constexpr std::size_t READ_PIECE_BYTES = 1 << 20;
}  // namespace

UsageSummary summarize_usage_text(std::string_view text, std::string_view period, std::string_view today,
                                  std::string_view month) {
  SummaryBuilder builder(period, today, month);
  builder.feed(text);
  return builder.finish();
}

Result<UsageSummary> summarize_usage(const std::filesystem::path& path, std::string_view period,
                                     std::string_view today, std::string_view month) {
  if (!period_from(period)) return fail("unsupported usage period: " + std::string(period));
  SummaryBuilder builder(period, today, month);
  auto read = files::read_file_chunks(path, READ_PIECE_BYTES, [&](std::string_view piece) { builder.feed(piece); });
  if (!read) return zero_summary(period);
  return builder.finish();
}

Result<UsageSummary> get_usage_summary(const UsageLog& log, std::string_view period) {
  auto now = local_now(log.clock());
  auto path = log.usage_events_path();
  if (!path) return fail("usage events directory is unavailable");
  return summarize_usage(*path, period, format_local_day(now), format_local_month(now));
}

}  // namespace kestrova::usage
