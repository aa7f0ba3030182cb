// Our own work between the key-up that ends a short utterance and the recognition request being
// ready to send: the hook procedure, the toggle task, the stop on the blocking pool, the settings
// and key reads, and the request body. The recorder, the network and the display are fakes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

#include "ai/request_bodies.hpp"
#include "fakes/fake_voice.hpp"
#include "voice/hotkey_capture.hpp"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

void BM_KeyUpToRecognitionRequest(benchmark::State& state) {
  fakes::VoiceHarness h;
  h.script.wav = fakes::make_wav(static_cast<std::size_t>(state.range(0)) * 16);  // range(0) ms of audio
  std::promise<Clock::time_point>* request_ready = nullptr;
  std::mutex m;
  auto deps = h.deps();
  deps.transcribe_audio = [&](const settings::AiSettings& ai, voice::WavBytes wav,
                              const std::string&) -> std::expected<std::string, voice::RequestError> {
    std::string body = ai::build_asr_request_body_for_wav(ai.asrModel, wav);
    benchmark::DoNotOptimize(body.data());
    std::lock_guard lock(m);
    request_ready->set_value(Clock::now());
    return std::string("你好世界");
  };
  voice::VoiceSession session(h.runtime, h.readiness, h.keys, h.settings, deps);
  voice::Hotkeys hotkeys(h.env, {[](std::string_view) -> Status { return {}; }, [](std::string_view) {}});
  voice::HotkeyCapture capture(hotkeys, session);
  (void)hotkeys.get_hotkey();  // loaded at start-up in the program

  for (auto _ : state) {
    if (!session.toggle_voice_input()) {
      state.SkipWithError("start refused");
      break;
    }
    std::promise<Clock::time_point> ready;
    {
      std::lock_guard lock(m);
      request_ready = &ready;
    }
    auto t0 = Clock::now();
    capture.keyboard_hook_proc({platform::VK_RMENU_KEY, platform::KeyAction::Up, false, true});
    auto t1 = ready.get_future().get();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // The pipeline ends before the next press.
    while (session.voice_input_get_status().phase == voice::VoicePhase::Polishing ||
           session.voice_input_get_status().phase == voice::VoicePhase::Transcribing)
      std::this_thread::yield();
  }
  h.runtime.shutdown();
}
BENCHMARK(BM_KeyUpToRecognitionRequest)->Arg(2000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
