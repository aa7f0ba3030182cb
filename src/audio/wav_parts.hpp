#pragma once
// Cutting a long recording into the parts that the recognition service accepts: at most three
// minutes each, every cut in the quietest 100 ms of the ten seconds before the part's three-minute
// mark, so that no word is cut in half.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/samples.hpp"

namespace kestrova::audio {

inline constexpr std::size_t MAX_PART_SAMPLES = 3 * 60 * RECORDING_SAMPLE_RATE;   // 2,880,000
inline constexpr std::size_t CUT_SEARCH_SAMPLES = 10 * RECORDING_SAMPLE_RATE;     // before the mark
inline constexpr std::size_t QUIET_WINDOW_SAMPLES = RECORDING_SAMPLE_RATE / 10;  // 100 ms

// Samples [begin, end) of a recording.
struct SampleRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
  bool operator==(const SampleRange&) const = default;
};

// The consecutive parts of a WAV made by the recorder (44-byte header, 16 kHz mono 16-bit): they
// cover every sample once, in order, and none is longer than MAX_PART_SAMPLES. A recording of at
// most MAX_PART_SAMPLES samples is one part. Each cut lies in the middle of the 100 ms window
// with the lowest energy (sum of squares) that ends at or before the part's three-minute mark
// and starts at most ten seconds before it; among equally quiet windows the latest wins.
std::vector<SampleRange> split_recording(std::span<const std::uint8_t> wav);

// One part as a complete WAV file: a header of its own, then its samples, which stay inside the
// recording's WAV (no copy is made).
struct WavPart {
  std::array<std::uint8_t, WAV_HEADER_SIZE> header;
  std::span<const std::uint8_t> data;
};
WavPart wav_part(std::span<const std::uint8_t> wav, SampleRange range);

}  // namespace kestrova::audio
