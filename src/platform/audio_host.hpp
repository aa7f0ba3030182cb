#pragma once
// Audio input of the operating system: capture devices, their default configuration and input
// streams. Every operation may block briefly (it talks to the audio server); none waits without
// bound: an unreachable server gives an error (or "no device") within a few seconds at most.
#include <algorithm>
#include <cstddef>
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

// Frames of one captured block at `sample_rate`: 10 ms of audio (441 frames at 44.1 kHz, 480 at
// 48 kHz), lengthened where needed so that a block always resamples to whole 16 kHz samples
// (22.05 kHz: 441 frames, 20 ms), as long as that stays within 100 ms. At least one frame.
std::size_t capture_block_frames(std::uint32_t sample_rate);

// Gathers the pieces a capture API hands over, of any size, into whole blocks of
// capture_block_frames() frames; a gap in the capture is filled with silence of its length.
// Samples are interleaved by channel. One per stream, used on the stream's thread.
template <class T>
class CaptureBlocks {
 public:
  CaptureBlocks(std::uint16_t channels, std::uint32_t sample_rate, T silence = T{})
      : channels_(channels ? channels : 1),
        block_samples_(capture_block_frames(sample_rate) * channels_),
        silence_(silence) {
    pending_.reserve(block_samples_);
  }

  std::size_t block_samples() const { return block_samples_; }

  // Calls `deliver(std::span<const T>)` for every block these samples complete, in order.
  template <class Deliver>
  void add(std::span<const T> samples, Deliver&& deliver) {
    if (!pending_.empty()) {
      const std::size_t take = std::min(block_samples_ - pending_.size(), samples.size());
      pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
      samples = samples.subspan(take);
      if (pending_.size() < block_samples_) return;
      deliver(std::span<const T>(pending_));
      pending_.clear();
    }
    // Whole blocks straight from the caller's memory.
    while (samples.size() >= block_samples_) {
      deliver(samples.first(block_samples_));
      samples = samples.subspan(block_samples_);
    }
    pending_.assign(samples.begin(), samples.end());
  }

  // `frames` frames of silence where the capture has a gap.
  template <class Deliver>
  void add_silence(std::size_t frames, Deliver&& deliver) {
    std::vector<T> chunk;
    std::size_t left = frames * channels_;
    while (left > 0) {
      const std::size_t n = std::min(left, block_samples_);
      chunk.assign(n, silence_);
      add(std::span<const T>(chunk), deliver);
      left -= n;
    }
  }

 private:
  std::size_t channels_;
  std::size_t block_samples_;
  T silence_;
  std::vector<T> pending_;  // the start of the next block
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
  // whole blocks of capture_block_frames(rate) frames, one per block of captured time, gaps
  // included as silence; the last block, shorter than that, is not delivered.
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
