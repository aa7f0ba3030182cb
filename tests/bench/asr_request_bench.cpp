// The recognition request bodies for the longest recording (12 minutes, 23,040,044-byte WAV), whole
// and in the parts that the service accepts: time, and the heap they need on top of the WAV
// (counted by replacing operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ai/ai_client.hpp"
#include "ai/request_bodies.hpp"
#include "audio/wav_parts.hpp"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void note_alloc(std::size_t n) {
  const std::size_t now = live.fetch_add(n) + n;
  std::size_t p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}

}  // namespace

// Each block carries its size in front, so that delete can count it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  live.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr std::size_t WAV_BYTES = 23'040'044;
constexpr std::size_t ENCODED = (WAV_BYTES + 2) / 3 * 4;  // 30,720,060

std::vector<std::uint8_t> long_wav() {
  std::vector<std::uint8_t> wav(WAV_BYTES);
  for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return wav;
}

void report(benchmark::State& state, std::size_t extra_peak) {
  state.counters["peak_extra_MB"] = static_cast<double>(extra_peak) / 1e6;
  state.counters["encoded_copies"] = static_cast<double>(extra_peak) / ENCODED;
}

// The body alone, while the caller still holds the WAV.
void BM_AsrBodyFor12MinuteWav(benchmark::State& state) {
  const auto wav = long_wav();
  std::size_t extra = 0;
  for (auto _ : state) {
    const std::size_t base = live.load();
    peak.store(base);
    std::string body = kestrova::ai::build_asr_request_body_for_wav("qwen3-asr-flash", wav);
    benchmark::DoNotOptimize(body.data());
    extra = std::max(extra, peak.load() - base);
  }
  report(state, extra);
}
BENCHMARK(BM_AsrBodyFor12MinuteWav)->Unit(benchmark::kMillisecond);

// A client that answers every request at once; notes the largest body it was given.
class NullClient final : public kestrova::platform::HttpClient {
 public:
  explicit NullClient(std::size_t* largest = nullptr) : largest_(largest) {}
  std::expected<kestrova::platform::HttpResponse, kestrova::platform::HttpError> post_json(
      std::string_view, std::string_view, std::string_view body) override {
    benchmark::DoNotOptimize(body.data());
    if (largest_) *largest_ = std::max(*largest_, body.size());
    return kestrova::platform::HttpResponse{200, "application/json", R"({"text":"好"})"};
  }
  std::expected<kestrova::platform::HttpResponse, kestrova::platform::HttpError> get(std::string_view) override {
    return std::unexpected(kestrova::platform::HttpError{});
  }

 private:
  std::size_t* largest_;
};

// The whole recognition call over a client that answers at once: WAV handed over, encoded into
// the body, released, body sent.
void BM_TranscribeAudio12Minutes(benchmark::State& state) {
  const auto wav = long_wav();
  kestrova::ai::AiClient client([](const kestrova::platform::HttpClientOptions&) { return std::make_unique<NullClient>(); });
  const auto settings = kestrova::settings::default_ai_settings();
  std::size_t extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = wav;
    state.ResumeTiming();
    const std::size_t base = live.load();  // the WAV counts as held by the caller before the call
    peak.store(base);
    auto r = client.transcribe_audio(settings, std::move(copy), "sk-bench");
    benchmark::DoNotOptimize(r);
    extra = std::max(extra, peak.load() - base);
  }
  report(state, extra);
}
BENCHMARK(BM_TranscribeAudio12Minutes)->Unit(benchmark::kMillisecond);

// What the service accepts of the longest recording: the cuts, then every part's body built from
// the recording's WAV and sent, one part after the other, as the pipeline does. "part_copies" is
// the most heap held beyond the recording at any moment, in bodies of the longest part: 1 means
// that a part's samples exist once more (base64, in its body) and nowhere else.
void BM_TwelveMinuteRecordingInParts(benchmark::State& state) {
  const auto wav = long_wav();
  std::size_t largest_body = 0;
  kestrova::ai::AiClient client([&largest_body](const kestrova::platform::HttpClientOptions&) {
    return std::make_unique<NullClient>(&largest_body);
  });
  const auto settings = kestrova::settings::default_ai_settings();
  std::size_t extra = 0, parts_sent = 0;
  for (auto _ : state) {
    const std::size_t base = live.load();
    peak.store(base);
    const auto parts = kestrova::audio::split_recording(wav);
    for (const auto& range : parts) {
      auto r = client.transcribe_audio_part(settings, kestrova::audio::wav_part(wav, range), "sk-bench");
      benchmark::DoNotOptimize(r);
    }
    parts_sent = parts.size();
    extra = std::max(extra, peak.load() - base);
  }
  state.counters["parts"] = static_cast<double>(parts_sent);
  state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
  state.counters["part_copies"] = static_cast<double>(extra) / static_cast<double>(largest_body);
}
BENCHMARK(BM_TwelveMinuteRecordingInParts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
