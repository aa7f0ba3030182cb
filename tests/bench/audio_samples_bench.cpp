// Cost of one captured buffer in the data callback: down-mix, level event, resampling and the
// append, with the heap allocations it makes.
// The counting operator new below is replaced for the whole program; GCC cannot see that delete
// matches it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "audio/samples.hpp"

namespace {
std::atomic<long> allocations{0};

class DiscardingSink final : public kestrova::EventSink {
 public:
  void emit(std::string_view, const kestrova::json::OrderedJson& payload) override { benchmark::DoNotOptimize(&payload); }
};

std::vector<float> tone(std::size_t samples, std::uint16_t channels, std::uint32_t rate) {
  std::vector<float> v(samples);
  for (std::size_t i = 0; i < samples; ++i)
    v[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(i / channels) / rate));
  return v;
}

void handle_buffer(benchmark::State& state, std::size_t samples, std::uint16_t channels, std::uint32_t rate) {
  using namespace kestrova::audio;
  DiscardingSink sink;
  const auto buffer = tone(samples, channels, rate);
  auto store = std::make_unique<SampleStore>();
  long allocs = 0;
  for (auto _ : state) {
    if (store->size() + 1000 > MAX_RECORDING_SAMPLES) {
      state.PauseTiming();
      store = std::make_unique<SampleStore>();
      state.ResumeTiming();
    }
    const long before = allocations.load(std::memory_order_relaxed);
    handle_input_samples(sink, *store, buffer, channels, rate);
    allocs += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs_per_buffer"] = benchmark::Counter(static_cast<double>(allocs) / state.iterations());
  state.counters["realtime_factor"] =
      benchmark::Counter(static_cast<double>(samples) / channels / rate, benchmark::Counter::kIsIterationInvariantRate);
}
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// 10 ms of 48 kHz stereo F32: 960 samples.
BENCHMARK_CAPTURE(handle_buffer, stereo_48k_10ms, 960, 2, 48'000);
BENCHMARK_CAPTURE(handle_buffer, mono_44k1_10ms, 441, 1, 44'100);
BENCHMARK_CAPTURE(handle_buffer, mono_16k_10ms, 160, 1, 16'000);

BENCHMARK_MAIN();
