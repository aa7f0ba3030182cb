#include "usage/usage_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "common/command_table.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "usage/usage_command_rows.hpp"

namespace kestrova::usage {
namespace {

UsageEvent record(std::string day, std::string model = "qwen-plus", std::uint64_t audio_ms = 1000,
                  bool missing = false) {
  UsageEvent e;
  e.createdAt = day + "T12:00:00+08:00";
  e.localDay = day;
  e.localMonth = day.substr(0, 7);
  e.asrModel = "qwen3-asr-flash";
  e.polishModel = std::move(model);
  e.audioMs = audio_ms;
  e.outputChars = 10;
  e.promptTokens = 100;
  e.completionTokens = 50;
  e.totalTokens = 150;
  e.asrCostCny = 0.1;
  e.polishCostCny = 0.2;
  e.totalCostCny = 0.3;  // as stored, not recomputed
  e.result = "pasted";
  e.usageMissing = missing;
  return e;
}

struct SummaryFixture : ::testing::Test {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::RecordingEventSink sink;
  UsageLog log{env, clock, sink};
  std::filesystem::path file() const { return dir.path() / "Kestrova" / "usage-events.jsonl"; }
  void SetUp() override { env.set("LOCALAPPDATA", dir.path().string()); }
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  UsageSummary summary(const std::string& period) {
    auto s = get_usage_summary(log, period);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(UsageSummary{});
  }
  // Sets the clock to the given UTC instant and local offset.
  void now(std::int64_t unix_seconds, int offset_hours) {
    clock.set_unix_seconds(unix_seconds);
    clock.set_offset(offset_hours * 3600);
  }
};

TEST_F(SummaryFixture, NoLogGivesZerosForEveryPeriod) {
  for (std::string p : {"today", "month", "all"}) {
    UsageSummary expected;
    expected.period = p;
    EXPECT_EQ(summary(p), expected);
  }
}

TEST_F(SummaryFixture, UnknownPeriodIsRefusedBeforeTheFile) {
  for (std::string p : {"Today", "week", ""}) {
    auto s = get_usage_summary(log, p);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "unsupported usage period: " + p);
  }
}

TEST_F(SummaryFixture, NoDataFolder) {
  env.unset("LOCALAPPDATA");
  auto s = get_usage_summary(log, "all");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "usage events directory is unavailable");
}

TEST_F(SummaryFixture, PeriodsFollowTheLocalDateAcrossDayMonthAndZone) {
  write(format_usage_line(record("2026-01-31")) + format_usage_line(record("2026-02-01")) +
        format_usage_line(record("2026-02-01")) + format_usage_line(record("2025-02-01")));
  struct Case {
    std::int64_t utc;  // the clock's UTC reading
    int offset_hours;
    std::uint64_t today, month;
  };
  const Case cases[] = {
      {1'769'875'140, 8, 1, 1},   // 2026-01-31T23:59 in UTC+8: the first record, January
      {1'769'875'200, 8, 2, 2},   // one minute later it is 2026-02-01 there
      {1'769'875'200, 0, 1, 1},   // the same instant in UTC is still 2026-01-31 16:00
      {1'769'875'200, -10, 1, 1}, // and 2026-01-31 06:00 ten hours west
      {1'769'990'400, 0, 0, 2},   // 2026-02-02 UTC: nothing today, two in February
      {1'772'323'200, 0, 0, 0},   // 2026-03-01: a new month
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.utc) + " " + std::to_string(c.offset_hours));
    now(c.utc, c.offset_hours);
    EXPECT_EQ(summary("today").callCount, c.today);
    EXPECT_EQ(summary("month").callCount, c.month);
    EXPECT_EQ(summary("all").callCount, 4u);
  }
}

TEST_F(SummaryFixture, TotalsAndModelCounts) {
  write(format_usage_line(record("2026-01-01", "qwen-flash", 1000, true)) +
        format_usage_line(record("2026-01-01", " qwen-flash", 2000)) +
        format_usage_line(record("2026-01-01", "qwen-plus", 3000, true)));
  auto s = summary("all");
  EXPECT_EQ(s.period, "all");
  EXPECT_EQ(s.callCount, 3u);
  EXPECT_EQ(s.audioMs, 6000u);
  EXPECT_EQ(s.outputChars, 30u);
  EXPECT_EQ(s.promptTokens, 300u);
  EXPECT_EQ(s.completionTokens, 150u);
  EXPECT_EQ(s.totalTokens, 450u);
  EXPECT_EQ(s.flashCalls, 1u);  // " qwen-flash" is not trimmed here
  EXPECT_EQ(s.plusCalls, 2u);
  EXPECT_EQ(s.usageMissingCalls, 2u);
  // The stored totals are summed, not the two other sums.
  EXPECT_EQ(s.totalCostCny, 0.3 + 0.3 + 0.3);
  EXPECT_NE(s.totalCostCny, s.asrCostCny + s.polishCostCny);
  EXPECT_EQ(to_json(s).dump(),
            "{\"period\":\"all\",\"callCount\":3,\"audioMs\":6000,\"outputChars\":30,\"promptTokens\":300,"
            "\"completionTokens\":150,\"totalTokens\":450,\"asrCostCny\":0.30000000000000004,"
            "\"polishCostCny\":0.6000000000000001,\"totalCostCny\":0.8999999999999999,\"plusCalls\":2,"
            "\"flashCalls\":1,\"usageMissingCalls\":2}");
}

TEST_F(SummaryFixture, BadLinesAreSkippedAndTheOthersCount) {
  auto good = format_usage_line(record("2026-01-01"));
  auto without_key = to_json(record("2026-01-01"));
  without_key.erase("result");
  auto negative = good;
  negative.replace(negative.find("\"audioMs\":1000"), 14, "\"audioMs\":-1");
  auto fraction = good;
  fraction.replace(fraction.find("\"audioMs\":1000"), 14, "\"audioMs\":1000.0");
  auto duplicate = good;
  duplicate.replace(duplicate.find("{"), 1, "{\"result\":\"copied\",");
  auto with_extra = to_json(record("2026-01-01"));
  with_extra["extra"] = {{"nested", true}};
  const std::string lines[] = {
      good,
      without_key.dump() + "\n",
      negative,
      fraction,
      duplicate,
      "\n",
      "plain text\n",
      good.substr(0, good.size() - 1) + " {}\n",  // something after the object
      "  " + good.substr(0, good.size() - 1) + "\t\r\n",  // white space around is fine
      with_extra.dump() + "\n",  // other keys are ignored
      good.substr(0, 40),        // half-written last line
  };
  std::string text;
  for (const auto& l : lines) text += l;
  write(text);
  EXPECT_EQ(summary("all").callCount, 3u);
}

TEST_F(SummaryFixture, LastLineWithoutLineFeedCounts) {
  auto good = format_usage_line(record("2026-01-01"));
  write(good + good.substr(0, good.size() - 1));
  EXPECT_EQ(summary("all").callCount, 2u);
}

TEST_F(SummaryFixture, InvalidUtf8AnywhereZeroesEverything) {
  write(format_usage_line(record("2026-01-01")) + "\xff\n" + format_usage_line(record("2026-01-01")));
  UsageSummary expected;
  expected.period = "all";
  EXPECT_EQ(summary("all"), expected);
}

TEST_F(SummaryFixture, SumsSaturate) {
  auto big = record("2026-01-01");
  big.audioMs = std::numeric_limits<std::uint64_t>::max() - 1;
  write(format_usage_line(big) + format_usage_line(big));
  auto s = summary("all");
  EXPECT_EQ(s.audioMs, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s.outputChars, 20u);
}

TEST_F(SummaryFixture, AppendedRecordIsCountedByTheNextCall) {
  settings::AiSettings ai = settings::default_ai_settings();
  ASSERT_TRUE(log.record_usage_event(log.build_usage_event(ai, 1500, 4, {10, 20, 30, false}, "pasted")));
  auto s = summary("today");
  EXPECT_EQ(s.callCount, 1u);
  EXPECT_EQ(s.audioMs, 1500u);
  EXPECT_EQ(s.totalTokens, 30u);
}

TEST_F(SummaryFixture, LinesAcrossReadPiecesCount) {
  // Well over one read piece (1 MiB), with multi-byte text in every line.
  auto e = record("2026-01-01");
  e.asrModel = "识别模型";
  std::string text;
  for (int i = 0; i < 6000; ++i) text += format_usage_line(e);
  write(text);
  auto s = summary("all");
  EXPECT_EQ(s.callCount, 6000u);
  EXPECT_EQ(s.audioMs, 6'000'000u);
}

// Every line the summary counts must be one the strict record reader accepts, with the same
// values, and every line that reader accepts must count: checked over single-byte edits of a
// written line and over other spellings of the same record.
TEST(SummaryLineReading, AgreesWithTheStrictRecordReader) {
  auto e = record("2026-01-01");
  e.asrCostCny = 2.2e-07;
  e.polishCostCny = 12.5;
  e.totalCostCny = 12.50000022;
  const std::string line = format_usage_line(e);
  std::vector<std::string> variants = {
      to_json(e).dump(2) + "\n",
      line.substr(0, line.size() - 1) + "\r\n",
      line.substr(0, line.size() - 1),
  };
  const char edits[] = {'0', '9', '-', '.', 'e', '+', '"', '\\', ' ', ',', '}', '{', 'x', '\n', '\x01', 't', '\r'};
  // Whole tokens where the byte edits cannot reach: numbers at and beyond the edges of the 64-bit
  // and double ranges, subnormals, and escapes.
  const std::string tokens[] = {"1e400", "-1e309", "1e-400", "18446744073709551615", "18446744073709551616",
                                "9223372036854775808", "-0", "0.0", "1E2", "4.9e-324", "2.2250738585072014e-308",
                                "1.7976931348623157e308", "\"\\u0041\"", "\"\\ud800\"", "\"\\ud83d\\ude00\"",
                                "\"a\\\"b\"", "\"\\n\"", "\\u0041", "\\ud800", "\\\"", "\\/"};
  for (std::size_t i = 0; i < line.size(); ++i) {
    variants.push_back(line.substr(0, i) + line.substr(i + 1));
    for (char c : edits) {
      variants.push_back(line.substr(0, i) + c + line.substr(i + 1));
      variants.push_back(line.substr(0, i) + c + line.substr(i));
    }
    for (const auto& t : tokens) variants.push_back(line.substr(0, i) + t + line.substr(i));
  }
  // Each value replaced whole by each token.
  for (std::size_t colon = line.find("\":"); colon != std::string::npos; colon = line.find("\":", colon + 1)) {
    const std::size_t begin = colon + 2;
    const std::size_t end = line[begin] == '"' ? line.find('"', begin + 1) + 1 : line.find_first_of(",}", begin);
    for (const auto& t : tokens) variants.push_back(line.substr(0, begin) + t + line.substr(end));
  }
  for (const auto& v : variants) {
    UsageSummary expected;
    expected.period = "all";
    // What the strict reader makes of each line of the variant.
    std::string_view rest = v;
    while (!rest.empty()) {
      auto cut = rest.find('\n');
      auto piece = rest.substr(0, cut == std::string_view::npos ? rest.size() : cut + 1);
      rest.remove_prefix(piece.size());
      auto r = json::parse_record(piece, usage_event_record().spec());
      if (!r) continue;
      auto got = usage_event_record().from(*r);
      UsageSummary one = summarize_usage_text(format_usage_line(got), "all", "", "");
      ASSERT_EQ(one.callCount, 1u);
      expected.callCount += 1;
      expected.audioMs += got.audioMs;
      expected.outputChars += got.outputChars;
      expected.promptTokens += got.promptTokens;
      expected.completionTokens += got.completionTokens;
      expected.totalTokens += got.totalTokens;
      expected.asrCostCny += got.asrCostCny;
      expected.polishCostCny += got.polishCostCny;
      expected.totalCostCny += got.totalCostCny;
      (got.polishModel == "qwen-flash" ? expected.flashCalls : expected.plusCalls) += 1;
      expected.usageMissingCalls += got.usageMissing ? 1 : 0;
    }
    EXPECT_EQ(summarize_usage_text(v, "all", "", ""), expected) << v;
  }
}

// Lines as the log writes them, with "\r\n" too (as an editor on Windows saves them), never need
// the strict reader; other spellings of the same record do.
TEST(SummaryLineReading, WrittenLinesTakeTheFastReaderWhateverTheirLineEnd) {
  const std::string line = format_usage_line(record("2026-01-01"));
  const std::string bare = line.substr(0, line.size() - 1);
  for (const std::string& l : {line, bare + "\r\n", bare, bare + "\r"}) EXPECT_TRUE(is_written_usage_line(l)) << l;
  for (const std::string& l : {bare + "\n\r", bare + "\r\r\n", bare + " \n", " " + line, to_json(record("2026-01-01")).dump(2)})
    EXPECT_FALSE(is_written_usage_line(l)) << l;
}

TEST_F(SummaryFixture, CommandReadsThePeriodAndAnswersTheRecord) {
  CommandTable table;
  add_usage_commands(table, log);
  const CommandRow* row = table.find("get_usage_summary");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->runs, Runs::Main);
  auto args = read_command_args(*row, json::Json{{"period", "month"}});
  ASSERT_TRUE(args);
  auto reply = row->body(*args);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["period"], "month");
  EXPECT_EQ(reply->size(), 13u);
  reply = row->body(json::Json{{"period", "year"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "unsupported usage period: year");
}

}  // namespace
}  // namespace kestrova::usage
