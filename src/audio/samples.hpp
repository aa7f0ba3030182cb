#pragma once
// The per-buffer work of a recording: down-mix, level, resampling to 16 kHz, conversion to 16-bit
// and the bounded sample store with its WAV encoding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/ports.hpp"

namespace kestrova::audio {

// 12 minutes at 16 kHz.
inline constexpr std::size_t MAX_RECORDING_SAMPLES = 11'520'000;
inline constexpr std::uint32_t RECORDING_SAMPLE_RATE = 16'000;
inline constexpr std::size_t WAV_HEADER_SIZE = 44;

// Means of consecutive frames of `channels` samples (a short last frame over what it has).
std::vector<float> downmix_to_mono(std::span<const float> buffer, std::uint16_t channels);
// 4 x standard deviation, clamped to [0, 1]; single precision, summed in order.
float input_level(std::span<const float> mono);
// Linear interpolation to 16 kHz of one buffer on its own, no filtering. A rate of 0 gives nothing.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t sample_rate);
// y x 32767 clamped to the 16-bit range and truncated toward zero; NaN gives 0.
std::int16_t convert_sample(float y);

// 44-byte header of a 16 kHz mono 16-bit PCM WAV file holding `sample_count` samples.
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::size_t sample_count);

// The recorded samples, shared by the recording's handle and its data callback. Held in chunks so
// that memory grows with the audio and never exceeds MAX_RECORDING_SAMPLES samples.
class SampleStore {
 public:
  SampleStore();
  // Converts and appends `y` in order while fewer than MAX_RECORDING_SAMPLES samples are held;
  // the rest is dropped. Returns how many were appended.
  std::size_t append(std::span<const float> y);
  std::size_t size() const;
  // The WAV file of every sample held so far.
  std::vector<std::uint8_t> to_wav() const;

 private:
  static constexpr std::size_t CHUNK_SAMPLES = RECORDING_SAMPLE_RATE;  // one second
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<std::int16_t[]>> chunks_;
  std::size_t size_ = 0;
};

// One captured buffer (interleaved F32): emits "voice-input-volume" with its level, then appends
// its 16 kHz mono samples. An empty buffer does nothing.
void handle_input_samples(EventSink& events, SampleStore& samples, std::span<const float> buffer,
                          std::uint16_t channels, std::uint32_t sample_rate);

// The level as the JSON number of its shortest single-precision spelling (0.4f is 0.4, not
// 0.4000000059604645).
json::OrderedJson level_json(float level);

}  // namespace kestrova::audio
