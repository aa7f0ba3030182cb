// Recorder figures that need more than a loop:
//   audio_capture_bench latency [runs]  start_recording -> first delivered buffer on the session's
//                                       default microphone (run inside scripts/desktop-session)
//   audio_capture_bench memory          resident memory of a 12-minute recording (fake device)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "audio/recorder.hpp"
#include "fakes/fake_audio_host.hpp"
#include "platform/linux/pulse_audio_host.hpp"

using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

class FirstBuffer final : public EventSink {
 public:
  void emit(std::string_view event, const json::OrderedJson&) override {
    if (event != "voice-input-volume") return;
    std::lock_guard lock(mutex_);
    if (!first_) first_ = Clock::now();
    cv_.notify_all();
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return first_.has_value(); });
    return first_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    first_.reset();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> first_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int latency(int runs) {
  auto host = platform::make_pulse_audio_host();
  FirstBuffer sink;
  audio::InputDevices devices(*host, [] { return settings::AudioPreferences{}; });
  audio::Recorder recorder(devices, sink);
  std::vector<double> first, started;
  for (int i = 0; i < runs; ++i) {
    sink.reset();
    const auto t0 = Clock::now();
    auto handle = recorder.start_recording();
    const auto t1 = Clock::now();
    if (!handle) {
      std::fprintf(stderr, "start failed: %s\n", handle.error().c_str());
      return 1;
    }
    auto got = sink.wait(std::chrono::seconds(3));
    (void)audio::stop_recording(std::move(*handle));
    if (!got) {
      std::fprintf(stderr, "no buffer within 3 s\n");
      return 1;
    }
    started.push_back(ms(t1 - t0));
    first.push_back(ms(*got - t0));
    std::printf("run %2d: start_recording returned after %6.1f ms, first buffer after %6.1f ms\n", i + 1,
                started.back(), first.back());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto summary = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s: min %.1f ms, median %.1f ms, max %.1f ms\n", what, v.front(), v[v.size() / 2], v.back());
  };
  summary("start_recording", started);
  summary("first delivered buffer", first);
  return 0;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

int memory() {
  fakes::FakeAudioHost host;
  fakes::FakeAudioDevice mic;
  mic.name = "Bench microphone";
  host.devices = {mic};
  host.default_index = 0;
  class Discard final : public EventSink {
    void emit(std::string_view, const json::OrderedJson&) override {}
  } sink;
  audio::InputDevices devices(host, [] { return settings::AudioPreferences{}; });
  audio::Recorder recorder(devices, sink);
  const std::vector<float> buffer(960, 0.25f);  // 10 ms of 48 kHz stereo

  const long rss_before = status_kib("VmRSS:");
  auto handle = recorder.start_recording();
  if (!handle) return 1;
  const int buffers = 13 * 60 * 100;  // 13 minutes: past the cap
  for (int i = 0; i < buffers; ++i) host.deliver(buffer);
  const long rss_recorded = status_kib("VmRSS:");
  auto wav = audio::stop_recording(std::move(*handle));
  const long peak = status_kib("VmHWM:");
  if (!wav) return 1;
  std::printf("13 minutes delivered; WAV %zu bytes (cap 23040044)\n", wav->size());
  std::printf("resident growth while recording: %.2f MB (samples bound 23.04 MB)\n",
              (rss_recorded - rss_before) * 1024.0 / 1e6);
  std::printf("peak growth while stopping:      %.2f MB (samples + WAV buffer: 46.08 MB)\n",
              (peak - rss_before) * 1024.0 / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "latency") return latency(argc > 2 ? std::atoi(argv[2]) : 20);
  if (mode == "memory") return memory();
  std::fprintf(stderr, "usage: %s latency [runs] | memory\n", argv[0]);
  return 2;
}
