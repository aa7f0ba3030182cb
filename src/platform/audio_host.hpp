#pragma once
// Audio input of the operating system: capture devices, their default configuration and input
// streams. Every operation may block briefly (it talks to the audio server); none waits without
// bound: an unreachable server gives an error (or "no device") within a few seconds at most.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace kestrova::platform {

// Sample formats a device can report. Only I16, U16 and F32 can be captured.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);

struct AudioInputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
};

// One captured buffer: interleaved by channel, in the format the stream was built with.
using InputBuffer =
    std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

using InputDataCallback = std::function<void(const InputBuffer&)>;
using StreamErrorCallback = std::function<void(const std::string& description)>;

// A built input stream. Delivery starts with play(). Destroying the stream releases it: once the
// destructor has returned, neither callback runs any more (so it must not be destroyed from
// inside a callback).
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  // Starts delivery to the data callback on a thread of the host. Fails with a description.
  virtual Status play() = 0;
};

// A capture device; the handle stays usable after the device list that produced it is gone.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The name the system shows for the device (untrimmed), or a failure description.
  virtual Result<std::string> name() const = 0;
  virtual Result<AudioInputConfig> default_input_config() const = 0;
  // Builds a stream with the given channels and rate, the host's default buffer size and samples
  // of `format` (I16, U16 or F32). Callbacks run on the host's own thread. The data callback gets
  // whole blocks of capture_block_frames(rate) frames (platform/audio_blocks.hpp), a gap in the
  // capture as silence of its length, and the last, shorter block when the stream ends.
  virtual Result<std::unique_ptr<AudioInputStream>> build_input_stream(const AudioInputConfig& config,
                                                                      InputDataCallback on_data,
                                                                      StreamErrorCallback on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The system's default capture device; none when there is none or the query fails.
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
  // The capture devices in the system's order, or a failure description.
  virtual Result<std::vector<std::unique_ptr<AudioDevice>>> input_devices() = 0;
};

}  // namespace kestrova::platform
