#include "audio/microphone_test.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_audio_host.hpp"
#include "fakes/fake_ports.hpp"

namespace kestrova::audio {
namespace {

using namespace std::chrono_literals;

class MicrophoneTestTest : public ::testing::Test {
 protected:
  MicrophoneTestTest() {
    fakes::FakeAudioDevice d;
    d.name = "Headset";
    host.devices = {d};
    host.default_index = 0;
    add_audio_commands(table, devices, test);
  }
  Result<json::OrderedJson> call(const std::string& name) { return table.find(name)->body(json::Json::object()); }

  fakes::FakeAudioHost host;
  settings::AudioPreferences prefs;
  fakes::RecordingEventSink events;
  std::atomic<bool> recording_active{false};
  InputDevices devices{host, [this] { return prefs; }};
  Recorder recorder{devices, events, 300ms};
  MicrophoneTest test{recorder, [this] { return recording_active.load(); }};
  CommandTable table;
};

TEST_F(MicrophoneTestTest, SecondStartKeepsTheRunningTest) {
  EXPECT_EQ(call("microphone_test_start"), json::OrderedJson(nullptr));
  EXPECT_EQ(call("microphone_test_start"), json::OrderedJson(nullptr));
  EXPECT_EQ(host.live_streams(), 1);
  EXPECT_EQ(host.deliver(std::vector<float>(960, 0.2f)), 1);
  EXPECT_EQ(events.payloads("voice-input-volume").size(), 1u);
  EXPECT_EQ(call("microphone_test_stop"), json::OrderedJson(nullptr));
  EXPECT_FALSE(test.running());
  EXPECT_EQ(host.live_streams(), 0);
}

TEST_F(MicrophoneTestTest, StopWithoutTest) { EXPECT_EQ(call("microphone_test_stop"), json::OrderedJson(nullptr)); }

TEST_F(MicrophoneTestTest, RefusedWhileAVoiceInputRecords) {
  recording_active = true;
  EXPECT_EQ(call("microphone_test_start").error(), "请先结束当前语音输入");
  EXPECT_EQ(host.live_streams(), 0);
  EXPECT_FALSE(test.running());
}

TEST_F(MicrophoneTestTest, NoMicrophoneThenRetry) {
  host.default_index.reset();
  EXPECT_EQ(call("microphone_test_start").error(), "no microphone input device is available");
  EXPECT_FALSE(test.running());
  host.default_index = 0;
  EXPECT_TRUE(call("microphone_test_start"));
  EXPECT_TRUE(test.running());
}

TEST_F(MicrophoneTestTest, VoiceInputDuringTheTestRecordsAlongside) {
  ASSERT_TRUE(test.microphone_test_start());
  auto voice = recorder.start_recording();
  ASSERT_TRUE(voice);
  EXPECT_EQ(host.deliver(std::vector<float>(960, 0.2f)), 2);
  ASSERT_TRUE(stop_recording(std::move(*voice)));
  EXPECT_TRUE(test.running());
  EXPECT_EQ(host.deliver(std::vector<float>(960, 0.2f)), 1);
  test.microphone_test_stop();
  EXPECT_EQ(host.live_streams(), 0);
}

TEST_F(MicrophoneTestTest, ListCommandAnswersRecordsOrTheError) {
  auto list = call("list_audio_input_devices");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->dump(), R"([{"id":"input-0-headset","name":"Headset","isDefault":true}])");
  host.list_error = "down";
  EXPECT_EQ(call("list_audio_input_devices").error(), "failed to list microphone devices: down");
}

}  // namespace
}  // namespace kestrova::audio
