#pragma once
// The settings page's microphone test: one recording kept only for its level events.
#include <functional>
#include <mutex>
#include <optional>

#include "audio/recorder.hpp"
#include "common/command_table.hpp"
#include "common/result.hpp"

namespace kestrova::audio {

// Whether a voice input is recording now (RECORDING_ACTIVE of the voice session).
using RecordingActive = std::function<bool()>;

class MicrophoneTest {
 public:
  MicrophoneTest(Recorder& recorder, RecordingActive recording_active);

  // Refused while a voice input records; a running test goes on and answers success; otherwise
  // the recorder's error text. Blocks up to the recorder's start-up timeout.
  Status microphone_test_start();
  // Ends the running test, if any, and discards its audio. Never fails.
  void microphone_test_stop();
  bool running() const;

 private:
  Recorder& recorder_;
  RecordingActive recording_active_;
  mutable std::mutex mutex_;  // MIC_TEST_RECORDER
  std::optional<RecorderHandle> slot_;
};

// Rows of list_audio_input_devices, microphone_test_start and microphone_test_stop.
void add_audio_commands(CommandTable& table, const InputDevices& devices, MicrophoneTest& test);

}  // namespace kestrova::audio
