#include "audio/recorder.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_audio_host.hpp"
#include "fakes/fake_ports.hpp"

namespace kestrova::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

std::vector<std::int16_t> samples_of(const WavBuffer& wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = WAV_HEADER_SIZE; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
  return out;
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    host.devices = {device("USB Mic"), device("Headset")};
    host.default_index = 1;
  }
  static fakes::FakeAudioDevice device(std::string name) {
    fakes::FakeAudioDevice d;
    d.name = std::move(name);
    return d;
  }

  fakes::FakeAudioHost host;
  settings::AudioPreferences prefs;
  fakes::RecordingEventSink events;
  InputDevices devices{host, [this] { return prefs; }};
  std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(devices, events, 300ms);
};

TEST_F(RecorderTest, RecordsUntilStoppedAndReleasesTheStream) {
  auto handle = recorder->start_recording();
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(host.last_stream_device(), 1u);
  EXPECT_EQ(host.deliver(std::vector<float>(960, 0.5f)), 1);
  EXPECT_EQ(host.deliver(std::vector<float>{}), 1);
  auto wav = stop_recording(std::move(*handle));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u + 2 * 160);
  EXPECT_EQ(samples_of(*wav), std::vector<std::int16_t>(160, 16383));
  EXPECT_EQ(events.payloads("voice-input-volume").size(), 1u);
  EXPECT_TRUE(events.payloads("audio-input-device-missing").empty());
  EXPECT_EQ(host.live_streams(), 0);
  EXPECT_EQ(host.deliver(std::vector<float>(960, 0.5f)), 0);
}

TEST_F(RecorderTest, StopRightAfterStartGivesTheHeader) {
  auto handle = recorder->start_recording();
  ASSERT_TRUE(handle);
  auto wav = stop_recording(std::move(*handle));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u);
}

TEST_F(RecorderTest, StartFailures) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeAudioHost&, settings::AudioPreferences&)> setup;
    std::string error;
  };
  auto headset = [](fakes::FakeAudioHost& h) -> fakes::FakeAudioDevice& { return h.devices[1]; };
  const Case cases[] = {
      {"no default", [](auto& h, auto&) { h.default_index.reset(); }, "no microphone input device is available"},
      {"listing fails", [](auto& h, auto& p) { h.list_error = "gone"; p.inputDeviceName = "USB Mic"; },
       "failed to list microphone devices: gone"},
      {"config", [&](auto& h, auto&) { headset(h).config_error = "no config"; },
       "failed to read microphone config: no config"},
      {"I32", [&](auto& h, auto&) { headset(h).config.format = SampleFormat::I32; },
       "unsupported microphone sample format: I32"},
      {"F64", [&](auto& h, auto&) { headset(h).config.format = SampleFormat::F64; },
       "unsupported microphone sample format: F64"},
      {"build", [&](auto& h, auto&) { headset(h).build_error = "busy"; }, "failed to start microphone: busy"},
      {"play", [&](auto& h, auto&) { headset(h).play_error = "denied"; }, "failed to begin recording: denied"},
      {"abnormal end", [&](auto& h, auto&) { headset(h).play_throws = true; }, "microphone startup timed out"},
  };
  for (const auto& c : cases) {
    fakes::FakeAudioHost h;
    h.devices = {device("USB Mic"), device("Headset")};
    h.default_index = 1;
    settings::AudioPreferences p;
    c.setup(h, p);
    InputDevices d(h, [&] { return p; });
    Recorder r(d, events, 300ms);
    auto handle = r.start_recording();
    ASSERT_FALSE(handle) << c.name;
    EXPECT_EQ(handle.error(), c.error) << c.name;
    EXPECT_EQ(h.live_streams(), 0) << c.name;
  }
}

TEST_F(RecorderTest, LateStartTimesOutAndEndsByItself) {
  // Far longer than the 300 ms start-up limit, so a busy machine cannot blur the two.
  host.devices[1].play_delay = 3s;
  auto started = std::chrono::steady_clock::now();
  auto handle = recorder->start_recording();
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "microphone startup timed out");
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2500ms);
  EXPECT_EQ(host.live_streams(), 1);  // still starting
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (host.live_streams() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(host.live_streams(), 0);
  recorder.reset();
}

TEST_F(RecorderTest, MissingPreferredDeviceFallsBackWithTheEvent) {
  prefs.inputDeviceName = "Gone";
  auto handle = recorder->start_recording();
  ASSERT_TRUE(handle);
  EXPECT_EQ(host.last_stream_device(), 1u);
  auto missing = events.payloads("audio-input-device-missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], "Headset");
  ASSERT_TRUE(stop_recording(std::move(*handle)));

  prefs.inputDeviceName = "USB Mic";
  events.clear();
  auto chosen = recorder->start_recording();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(host.last_stream_device(), 0u);
  EXPECT_TRUE(events.payloads("audio-input-device-missing").empty());
}

TEST_F(RecorderTest, FallbackToUnnamedDefaultIsCalledDefaultMicrophone) {
  host.devices[1].name.reset();
  prefs.inputDeviceName = "Gone";
  ASSERT_TRUE(recorder->start_recording());
  EXPECT_EQ(events.payloads("audio-input-device-missing"), std::vector<json::OrderedJson>{"Default microphone"});
}

TEST_F(RecorderTest, IntegerFormatsAreScaled) {
  struct Case {
    SampleFormat format;
    platform::InputBuffer buffer;
  };
  const std::vector<std::int16_t> i16 = {-32768, 16384, 0};
  const std::vector<std::uint16_t> u16 = {0, 49152, 32768};
  const Case cases[] = {{SampleFormat::I16, std::span<const std::int16_t>(i16)},
                        {SampleFormat::U16, std::span<const std::uint16_t>(u16)}};
  for (const auto& c : cases) {
    host.devices[1].config = {1, 16'000, c.format};
    auto handle = recorder->start_recording();
    ASSERT_TRUE(handle);
    host.deliver(c.buffer);
    auto wav = stop_recording(std::move(*handle));
    ASSERT_TRUE(wav);
    EXPECT_EQ(samples_of(*wav), (std::vector<std::int16_t>{-32767, 16383, 0}));
  }
}

TEST_F(RecorderTest, RecordingsAreIndependent) {
  auto first = recorder->start_recording();
  auto second = recorder->start_recording();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(host.deliver(std::vector<float>(960, 0.1f)), 2);
  auto one = stop_recording(std::move(*first));
  host.deliver(std::vector<float>(960, 0.1f));
  auto two = stop_recording(std::move(*second));
  EXPECT_EQ(one->size(), 44u + 320);
  EXPECT_EQ(two->size(), 44u + 640);
}

TEST_F(RecorderTest, DroppedHandleEndsTheCapture) {
  {
    auto handle = recorder->start_recording();
    ASSERT_TRUE(handle);
    EXPECT_EQ(host.live_streams(), 1);
  }
  EXPECT_TRUE(eventually([&] { return host.live_streams() == 0; }));
  recorder.reset();
}

}  // namespace
}  // namespace kestrova::audio
