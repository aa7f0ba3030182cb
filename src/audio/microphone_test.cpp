#include "audio/microphone_test.hpp"

namespace kestrova::audio {

MicrophoneTest::MicrophoneTest(Recorder& recorder, RecordingActive recording_active)
    : recorder_(recorder), recording_active_(std::move(recording_active)) {}

Status MicrophoneTest::microphone_test_start() {
  if (recording_active_ && recording_active_()) return fail("请先结束当前语音输入");
  // The lock stays held while the recorder starts, so a second start waits and then finds the test.
  std::lock_guard lock(mutex_);
  if (slot_) return {};
  auto handle = recorder_.start_recording();
  if (!handle) return fail(handle.error());
  slot_.emplace(std::move(*handle));
  return {};
}

void MicrophoneTest::microphone_test_stop() {
  std::optional<RecorderHandle> handle;
  {
    std::lock_guard lock(mutex_);
    handle.swap(slot_);
  }
  if (handle) (void)stop_recording(std::move(*handle));
}

bool MicrophoneTest::running() const {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

void add_audio_commands(CommandTable& table, const InputDevices& devices, MicrophoneTest& test) {
  table.add({"list_audio_input_devices", Runs::Main, {}, [&devices](const json::Json&) -> Result<json::OrderedJson> {
               auto list = devices.list_audio_input_devices();
               if (!list) return fail(list.error());
               json::OrderedJson out = json::OrderedJson::array();
               for (const auto& d : *list) out.push_back(to_json(d));
               return out;
             }});
  table.add({"microphone_test_start", Runs::Main, {}, [&test](const json::Json&) -> Result<json::OrderedJson> {
               if (auto started = test.microphone_test_start(); !started) return fail(started.error());
               return null_result();
             }});
  table.add({"microphone_test_stop", Runs::Main, {}, [&test](const json::Json&) {
               test.microphone_test_stop();
               return null_result();
             }});
}

}  // namespace kestrova::audio
