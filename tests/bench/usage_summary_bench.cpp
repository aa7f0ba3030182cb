// get_usage_summary over a log of 100,000 lines (target: under 150 ms per call), with the lines
// ended by "\n" as the program writes them and by "\r\n" as an editor on Windows saves them.
#include <benchmark/benchmark.h>

#include <fstream>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "usage/usage_summary.hpp"

namespace {

using namespace kestrova;

void BM_GetUsageSummary(benchmark::State& state) {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("LOCALAPPDATA", dir.path().string());
  fakes::FakeClock clock(1'767'225'600, 8 * 3600);
  fakes::RecordingEventSink sink;
  usage::UsageLog log(env, clock, sink);

  settings::AiSettings ai = settings::default_ai_settings();
  std::string text;
  for (int i = 0; i < 100'000; ++i) {
    ai.polishModel = i % 3 ? "qwen-plus" : "qwen-flash";
    auto e = log.build_usage_event(ai, 1000 + i % 60'000, 20 + i % 300,
                                   {static_cast<std::uint64_t>(300 + i % 500), static_cast<std::uint64_t>(40 + i % 200),
                                    static_cast<std::uint64_t>(340 + i % 700), i % 17 == 0},
                                   i % 5 ? "pasted" : "copied");
    if (i % 2) e.localDay = "2025-12-31";  // half of them on another day
    text += usage::format_usage_line(e);
    if (state.range(1)) text.insert(text.size() - 1, "\r");
    clock.advance(std::chrono::milliseconds(1234));
  }
  auto path = *log.usage_events_path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;

  for (auto _ : state) {
    auto s = usage::get_usage_summary(log, state.range(0) ? "today" : "all");
    if (!s || s->callCount == 0) state.SkipWithError("no records counted");
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
// Arguments: period (0 all, 1 today), line end (0 "\n", 1 "\r\n").
BENCHMARK(BM_GetUsageSummary)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
