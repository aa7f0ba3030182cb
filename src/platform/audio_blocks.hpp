#pragma once
// Gathers captured audio into blocks of a fixed number of frames. Audio systems hand over
// whatever they have (a few frames or a whole period); the recorder's per-buffer work (the level,
// the resampling that starts afresh in every buffer) is meant for buffers of one steady length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

namespace kestrova::platform {

// Frames of one captured block at `sample_rate`: 10 ms (441 at 44.1 kHz, 480 at 48 kHz), made
// longer where needed so that a block resamples to whole 16 kHz samples (22.05 kHz: 441 frames,
// 20 ms), as long as that stays within 100 ms. At least one frame.
inline std::size_t capture_block_frames(std::uint32_t sample_rate) {
  constexpr std::uint32_t OUTPUT_RATE = 16'000;
  if (sample_rate == 0) return 1;
  const std::size_t ten_ms = std::max<std::size_t>(1, sample_rate / 100);
  // Blocks of a multiple of `unit` frames resample to whole output samples.
  const std::size_t unit = sample_rate / std::gcd(sample_rate, OUTPUT_RATE);
  const std::size_t whole = (ten_ms + unit - 1) / unit * unit;
  return whole * 10 <= sample_rate ? whole : ten_ms;
}

template <class T>
class FrameBlocks {
 public:
  FrameBlocks(std::size_t frames_per_block, std::uint16_t channels)
      : block_samples_(frames_per_block * std::max<std::uint16_t>(channels, 1)) {
    pending_.reserve(block_samples_);
  }

  // Appends interleaved samples and hands every completed block to `sink`, in order. The view is
  // valid only during the call.
  template <class Sink>
  void push(std::span<const T> samples, Sink&& sink) {
    if (!pending_.empty()) {
      const std::size_t take = std::min(block_samples_ - pending_.size(), samples.size());
      pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
      samples = samples.subspan(take);
      if (pending_.size() < block_samples_) return;
      sink(std::span<const T>(pending_));
      pending_.clear();
    }
    while (samples.size() >= block_samples_) {
      sink(samples.first(block_samples_));
      samples = samples.subspan(block_samples_);
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
  }

  // Appends `count` samples of the value `value` (silence the system reported without data).
  template <class Sink>
  void push_repeated(std::size_t count, T value, Sink&& sink) {
    const std::vector<T> chunk(std::min(count, block_samples_), value);
    while (count > 0) {
      const std::size_t n = std::min(count, chunk.size());
      push(std::span<const T>(chunk.data(), n), sink);
      count -= n;
    }
  }

  // Hands over what is left, shorter than a block, if anything.
  template <class Sink>
  void flush(Sink&& sink) {
    if (pending_.empty()) return;
    sink(std::span<const T>(pending_));
    pending_.clear();
  }

 private:
  std::size_t block_samples_;
  std::vector<T> pending_;
};

}  // namespace kestrova::platform
