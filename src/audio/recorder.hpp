#pragma once
// Recording the chosen microphone as 16 kHz mono 16-bit samples, ended by a WAV byte buffer.
//
//   audio::Recorder recorder(input_devices, events);      // one per process, owned by the app
//   auto handle = recorder.start_recording();             // blocks up to 3 s; error text on failure
//   ...                                                    // "voice-input-volume" per captured buffer
//   auto wav = audio::stop_recording(std::move(*handle)); // blocks until the stream is released
//
// Recordings are independent: several may run at once, each with its own capture thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/input_devices.hpp"
#include "audio/samples.hpp"
#include "common/ports.hpp"
#include "common/result.hpp"

namespace kestrova::audio {

inline constexpr std::chrono::milliseconds RECORDER_STARTUP_TIMEOUT{3000};

// A 44-byte header followed by 16 kHz mono signed 16-bit little-endian samples.
using WavBuffer = std::vector<std::uint8_t>;

struct CaptureControl;
class Recorder;

// One running recording. Move-only. Dropping it without stop_recording ends the capture without
// waiting (the recorder joins the thread later). Must not outlive its Recorder.
class RecorderHandle {
 public:
  RecorderHandle(RecorderHandle&&) noexcept;
  RecorderHandle& operator=(RecorderHandle&&) noexcept;
  RecorderHandle(const RecorderHandle&) = delete;
  RecorderHandle& operator=(const RecorderHandle&) = delete;
  ~RecorderHandle();

 private:
  friend class Recorder;
  friend Result<WavBuffer> stop_recording(RecorderHandle handle);
  RecorderHandle(Recorder* owner, std::shared_ptr<CaptureControl> control, std::shared_ptr<SampleStore> samples,
                 std::thread thread);
  void release();

  Recorder* owner_ = nullptr;
  std::shared_ptr<CaptureControl> control_;  // the stop channel
  std::shared_ptr<SampleStore> samples_;
  std::thread thread_;
};

class Recorder {
 public:
  // `events` receives "voice-input-volume" and "audio-input-device-missing".
  Recorder(const InputDevices& devices, EventSink& events,
           std::chrono::milliseconds startup_timeout = RECORDER_STARTUP_TIMEOUT);
  // Waits for capture threads whose handles were dropped or whose start-up timed out.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts a capture thread on the stored preferred device (or the default one) and waits up to
  // the start-up timeout for its stream to play. Error texts: those of the device choice,
  // "failed to read microphone config: ...", "unsupported microphone sample format: <name>",
  // "failed to start microphone: ...", "failed to begin recording: ...",
  // "microphone startup timed out".
  Result<RecorderHandle> start_recording();

 private:
  friend class RecorderHandle;
  Status run_capture_thread(CaptureControl& control, const std::shared_ptr<SampleStore>& samples);
  void adopt(std::thread thread, std::shared_ptr<CaptureControl> control);

  const InputDevices& devices_;
  EventSink& events_;
  std::chrono::milliseconds startup_timeout_;
  std::mutex orphans_mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<CaptureControl>>> orphans_;
};

// Ends the recording: signals the capture thread, waits until it has released the stream (no
// data callback runs afterwards) and encodes the samples as WAV. Blocks its caller.
Result<WavBuffer> stop_recording(RecorderHandle handle);

}  // namespace kestrova::audio
