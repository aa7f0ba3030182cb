#include "usage/usage_log.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/files.hpp"

namespace kestrova::usage {
namespace {

using namespace std::chrono;

settings::AiSettings ai_with_polish_model(std::string model) {
  settings::AiSettings s = settings::default_ai_settings();
  s.asrModel = "qwen3-asr-flash";
  s.polishModel = std::move(model);
  return s;
}

LocalDateTime at(std::int64_t local_unix_ns, int offset_seconds) {
  return {sys_time<nanoseconds>(nanoseconds(local_unix_ns)), offset_seconds};
}

std::string slurp(const std::filesystem::path& p) { return files::read_file(p).value(); }

TEST(UsageCost, ArithmeticAndRoundingAsWritten) {
  struct Case {
    std::string model;
    std::uint64_t audio_ms, prompt, completion;
    std::string recorded_model, asr, polish, total;
  };
  const Case cases[] = {
      {"qwen-plus", 10000, 1000, 500, "qwen-plus", "0.0022", "0.00496", "0.00716"},
      {"qwen-flash", 10000, 1000, 500, "qwen-flash", "0.0022", "0.0009400000000000001", "0.0031400000000000004"},
      {" \tqwen-flash\u3000", 10000, 1000, 500, "qwen-flash", "0.0022", "0.0009400000000000001",
       "0.0031400000000000004"},
      {"qwen-max", 10000, 1000, 500, "qwen-plus", "0.0022", "0.00496", "0.00716"},
      {"Qwen-Flash", 10000, 1000, 500, "qwen-plus", "0.0022", "0.00496", "0.00716"},
      {"qwen-plus", 0, 0, 0, "qwen-plus", "0.0", "0.0", "0.0"},
      {"qwen-plus", 1, 1, 1, "qwen-plus", "2.2e-07", "9.09e-06", "9.309999999999999e-06"},
      {"qwen-flash", 123456, 98765, 4321, "qwen-flash", "0.02716032", "0.02254316", "0.04970348"},
      {"qwen-plus", 720000, 2000000, 1000000, "qwen-plus", "0.1584", "9.92", "10.0784"},
      // The shortest form: 0.00919457, which reads back as the same double as 0.009194570000000001.
      {"qwen-plus", 25567, 997, 332, "qwen-plus", "0.0056247400000000005", "0.00356983", "0.00919457"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + std::to_string(c.audio_ms));
    TokenUsage tokens{c.prompt, c.completion, 77, false};
    auto e = build_usage_event(ai_with_polish_model(c.model), c.audio_ms, 5, tokens, "pasted", at(0, 0));
    EXPECT_EQ(e.polishModel, c.recorded_model);
    const std::string line = format_usage_line(e);
    EXPECT_NE(line.find(",\"asrCostCny\":" + c.asr + ",\"polishCostCny\":" + c.polish + ",\"totalCostCny\":" + c.total + ","),
              std::string::npos)
        << line;
    // Each written cost reads back as the very double that was computed.
    auto back = json::parse_record(line, usage_event_record().spec());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(usage_event_record().from(*back), e);
    EXPECT_EQ(e.totalTokens, 77u);  // as given, never recomputed
  }
}

TEST(UsageEvent, MissingUsageCostsNothingAndIsFlagged) {
  auto e = build_usage_event(ai_with_polish_model("qwen-plus"), 2000, 3, TokenUsage{0, 0, 0, true}, "copied",
                             at(0, 0));
  EXPECT_TRUE(e.usageMissing);
  EXPECT_EQ(e.polishCostCny, 0.0);
  EXPECT_EQ(e.totalCostCny, e.asrCostCny);
}

TEST(UsageEvent, LineIsByteForByte) {
  auto s = ai_with_polish_model("qwen-plus");
  s.asrModel = "asr \"x\"\\模型";
  // 2026-03-05 21:07:09.250 local time, eight hours east of UTC.
  auto local_ns = (sys_days(year(2026) / 3 / 5) + hours(21) + minutes(7) + seconds(9) + milliseconds(250))
                      .time_since_epoch()
                      .count() *
                  1'000'000LL;
  auto e = build_usage_event(s, 10000, 12, TokenUsage{1000, 500, 1500, false}, "paste_failed", at(local_ns, 8 * 3600));
  EXPECT_EQ(format_usage_line(e),
            "{\"createdAt\":\"2026-03-05T21:07:09.250+08:00\",\"localDay\":\"2026-03-05\",\"localMonth\":\"2026-03\","
            "\"asrModel\":\"asr \\\"x\\\"\\\\模型\",\"polishModel\":\"qwen-plus\",\"audioMs\":10000,\"outputChars\":12,"
            "\"promptTokens\":1000,\"completionTokens\":500,\"totalTokens\":1500,\"asrCostCny\":0.0022,"
            "\"polishCostCny\":0.00496,\"totalCostCny\":0.00716,\"result\":\"paste_failed\",\"usageMissing\":false}\n");
}

TEST(UsageEvent, LinesReadBackAndWriteTheSameBytes) {
  const std::string lines[] = {
      "{\"createdAt\":\"2026-03-05T21:07:09.250+08:00\",\"localDay\":\"2026-03-05\",\"localMonth\":\"2026-03\","
      "\"asrModel\":\"asr \\\"x\\\"\\\\模型\\t\",\"polishModel\":\"qwen-plus\",\"audioMs\":10000,\"outputChars\":12,"
      "\"promptTokens\":1000,\"completionTokens\":500,\"totalTokens\":1500,\"asrCostCny\":0.0022,"
      "\"polishCostCny\":0.00496,\"totalCostCny\":0.00716,\"result\":\"paste_failed\",\"usageMissing\":false}\n",
      "{\"createdAt\":\"\",\"localDay\":\"\",\"localMonth\":\"\",\"asrModel\":\"\",\"polishModel\":\"qwen-flash\","
      "\"audioMs\":18446744073709551615,\"outputChars\":0,\"promptTokens\":0,\"completionTokens\":0,"
      "\"totalTokens\":0,\"asrCostCny\":0.0,\"polishCostCny\":2.2e-07,\"totalCostCny\":1e+300,\"result\":\"copied\","
      "\"usageMissing\":true}\n",
  };
  for (const auto& line : lines) {
    auto back = usage_event_record().parse(line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(format_usage_line(*back), line);
  }
  // Other forms of the same record read alike and are written in the one form.
  auto spaced = usage_event_record().parse(
      " {\"usageMissing\": true, \"result\": \"copied\", \"totalCostCny\": 1E300, \"polishCostCny\": 2.2e-7,"
      " \"asrCostCny\": 0, \"totalTokens\": 0, \"completionTokens\": 0, \"promptTokens\": 0, \"outputChars\": 0,"
      " \"audioMs\": 18446744073709551615, \"polishModel\": \"qwen-flash\", \"asrModel\": \"\", \"localMonth\": \"\","
      " \"localDay\": \"\", \"createdAt\": \"\", \"extra\": [1]}\r\n");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(format_usage_line(*spaced), lines[1]);
  // Every key is required and keeps its exact type.
  const std::string broken[] = {
      std::string(lines[1]).replace(lines[1].find(",\"result\":\"copied\""), 18, ""),
      std::string(lines[1]).replace(lines[1].find("\"outputChars\":0"), 15, "\"outputChars\":-1"),
      std::string(lines[1]).replace(lines[1].find("\"outputChars\":0"), 15, "\"outputChars\":0.0"),
      std::string(lines[1]).replace(lines[1].find("true"), 4, "1"),
      std::string(lines[1]).replace(lines[1].find("\"copied\""), 8, "null"),
  };
  for (const auto& line : broken) EXPECT_FALSE(usage_event_record().parse(line)) << line;
}

TEST(UsageEvent, CreatedAtFractionAndOffset) {
  const std::int64_t base = 1'767'225'600LL * 1'000'000'000LL;  // 2026-01-01T00:00:00 (as local time)
  struct Case {
    std::int64_t extra_ns;
    int offset;
    std::string text;
  };
  const Case cases[] = {
      {0, 8 * 3600, "2026-01-01T00:00:00+08:00"},
      {0, 0, "2026-01-01T00:00:00+00:00"},
      {0, -(5 * 3600 + 30 * 60), "2026-01-01T00:00:00-05:30"},
      {0, 5 * 3600 + 45 * 60, "2026-01-01T00:00:00+05:45"},
      {120'000'000, 0, "2026-01-01T00:00:00.120+00:00"},
      {120'500'000, 0, "2026-01-01T00:00:00.120500+00:00"},
      {120'500'001, 0, "2026-01-01T00:00:00.120500001+00:00"},
      {(23LL * 3600 + 59 * 60 + 59) * 1'000'000'000LL + 1'000, 0, "2026-01-01T23:59:59.000001+00:00"},
  };
  for (const auto& c : cases) {
    auto t = at(base + c.extra_ns, c.offset);
    EXPECT_EQ(format_rfc3339(t), c.text);
    EXPECT_EQ(format_local_day(t), "2026-01-01");
    EXPECT_EQ(format_local_month(t), "2026-01");
  }
}

TEST(UsageEvent, LocalTimeComesFromTheClockAndItsOffset) {
  fakes::FakeEnvironment env;
  fakes::FakeClock clock(1'767'196'800, 8 * 3600);  // 2025-12-31T16:00:00Z is New Year in UTC+8
  fakes::RecordingEventSink sink;
  UsageLog log(env, clock, sink);
  auto e = log.build_usage_event(ai_with_polish_model("qwen-plus"), 0, 0, {}, "pasted");
  EXPECT_EQ(e.createdAt, "2026-01-01T00:00:00+08:00");
  EXPECT_EQ(e.localDay, "2026-01-01");
  EXPECT_EQ(e.localMonth, "2026-01");
  clock.set_offset(-3600);
  e = log.build_usage_event(ai_with_polish_model("qwen-plus"), 0, 0, {}, "pasted");
  EXPECT_EQ(e.createdAt, "2025-12-31T15:00:00-01:00");
  EXPECT_EQ(e.localMonth, "2025-12");
}

std::vector<std::uint8_t> wav(std::initializer_list<std::pair<std::string, std::vector<std::uint8_t>>> chunks,
                              std::optional<std::uint32_t> data_size_field = std::nullopt) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const auto& [id, body] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    u32(id == "data" && data_size_field ? *data_size_field : static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> fmt(std::uint32_t byte_rate) {
  std::vector<std::uint8_t> f = {1, 0, 1, 0, 0x80, 0x3e, 0, 0};  // PCM, mono, 16000 Hz
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(byte_rate >> (8 * i)));
  f.insert(f.end(), {2, 0, 16, 0});
  return f;
}

TEST(WavDuration, Cases) {
  std::vector<std::uint8_t> second(32000), odd_list(5, 'x');
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> ms;
  };
  auto truncated = wav({{"fmt ", fmt(32000)}, {"data", second}});
  truncated.resize(truncated.size() - 1);
  auto not_riff = wav({{"fmt ", fmt(32000)}, {"data", second}});
  not_riff[0] = 'X';
  const Case cases[] = {
      {"one second", wav({{"fmt ", fmt(32000)}, {"data", second}}), 1000},
      {"header only", wav({{"fmt ", fmt(32000)}, {"data", {}}}), 0},
      {"data size past the end", wav({{"fmt ", fmt(32000)}, {"data", second}}, 64000), std::nullopt},
      {"truncated data", truncated, std::nullopt},
      {"byte rate 0", wav({{"fmt ", fmt(0)}, {"data", second}}), std::nullopt},
      {"odd LIST chunk first", wav({{"fmt ", fmt(32000)}, {"LIST", odd_list}, {"data", second}}), 1000},
      {"no fmt", wav({{"data", second}}), std::nullopt},
      {"no data", wav({{"fmt ", fmt(32000)}}), std::nullopt},
      {"not RIFF", not_riff, std::nullopt},
      {"too short", {'R', 'I', 'F', 'F'}, std::nullopt},
      {"rounds down", wav({{"fmt ", fmt(32000)}, {"data", std::vector<std::uint8_t>(63)}}), 1},
      {"later data replaces", wav({{"fmt ", fmt(32000)}, {"data", {1, 2}}, {"data", std::vector<std::uint8_t>(3200)}}),
       100},
  };
  for (const auto& c : cases) EXPECT_EQ(wav_duration_ms(c.bytes), c.ms) << c.name;
}

struct LogFixture : ::testing::Test {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  fakes::FakeClock clock{1'767'225'600, 8 * 3600};
  fakes::RecordingEventSink sink;
  UsageLog log{env, clock, sink};
  std::filesystem::path file() const { return dir.path() / "local" / "Kestrova" / "usage-events.jsonl"; }
  UsageEvent event() const { return log.build_usage_event(ai_with_polish_model("qwen-plus"), 1000, 2, {}, "pasted"); }
  void SetUp() override { env.set("LOCALAPPDATA", (dir.path() / "local").string()); }
};

TEST_F(LogFixture, FirstRecordCreatesFolderAndFileWithOneLineAndAnnounces) {
  ASSERT_TRUE(log.record_usage_event(event()));
  EXPECT_EQ(slurp(file()), format_usage_line(event()));
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "usage-stats-updated");
  EXPECT_TRUE(events[0].second.is_null());
  ASSERT_TRUE(log.record_usage_event(event()));
  EXPECT_EQ(slurp(file()), format_usage_line(event()) + format_usage_line(event()));
}

TEST_F(LogFixture, PartialLastLineIsClosedBeforeTheNewRecord) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << format_usage_line(event()) << "{\"createdAt\":\"2026-";
  ASSERT_TRUE(log.append_usage_event(event()));
  EXPECT_EQ(slurp(file()), format_usage_line(event()) + "{\"createdAt\":\"2026-\n" + format_usage_line(event()));
}

TEST_F(LogFixture, FolderFromAppDataWhenLocalAppDataIsUnset) {
  env.unset("LOCALAPPDATA");
  env.set("APPDATA", (dir.path() / "roaming").string());
  ASSERT_TRUE(log.append_usage_event(event()));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "roaming" / "Kestrova" / "usage-events.jsonl"));
  EXPECT_EQ(log.usage_events_path(), dir.path() / "roaming" / "Kestrova" / "usage-events.jsonl");
}

TEST_F(LogFixture, FailuresNameTheirStepAndEmitNothing) {
  // The data folder's place is taken by a file: the folder cannot be made.
  std::ofstream(dir.path() / "local") << "x";
  auto r = log.record_usage_event(event());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to create usage directory: ")) << r.error();

  std::filesystem::remove(dir.path() / "local");
  std::filesystem::create_directories(file());  // a folder where the file should be
  r = log.record_usage_event(event());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to open usage events file: ")) << r.error();
  EXPECT_TRUE(sink.events().empty());
}

#ifndef _WIN32
TEST_F(LogFixture, AFailedWriteReportsItAndEmitsNothing) {
  std::filesystem::create_directories(file().parent_path());
  std::filesystem::create_symlink("/dev/full", file());  // opens fine, every write fails
  auto r = log.record_usage_event(event());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write usage event: " + files::os_error_text(ENOSPC));
  EXPECT_TRUE(sink.events().empty());
}
#endif

TEST(UsageLogPath, NoDataFolder) {
  fakes::FakeEnvironment env;
  fakes::FakeClock clock;
  fakes::RecordingEventSink sink;
  UsageLog log(env, clock, sink);
  EXPECT_EQ(log.usage_events_path(), std::nullopt);
  auto r = log.record_usage_event(log.build_usage_event(ai_with_polish_model("qwen-plus"), 0, 0, {}, "pasted"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "usage events directory is unavailable");
  EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace kestrova::usage
