#include "platform/audio_host.hpp"

#include <numeric>

namespace kestrova::platform {

std::size_t capture_block_frames(std::uint32_t sample_rate) {
  constexpr std::uint32_t OUTPUT_RATE = 16'000;
  if (sample_rate == 0) return 1;
  const std::size_t ten_ms = (std::size_t(sample_rate) + 99) / 100;
  // Blocks of a multiple of `unit` frames resample to whole output samples.
  const std::size_t unit = sample_rate / std::gcd(sample_rate, OUTPUT_RATE);
  const std::size_t whole = (ten_ms + unit - 1) / unit * unit;
  return whole * 10 <= sample_rate ? whole : ten_ms;
}

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "unknown";
}

}  // namespace kestrova::platform
