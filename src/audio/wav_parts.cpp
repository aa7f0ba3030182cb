#include "audio/wav_parts.hpp"

namespace kestrova::audio {

namespace {

std::uint64_t square(std::span<const std::uint8_t> pcm, std::size_t i) {
  const auto s = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  return static_cast<std::uint64_t>(std::int64_t{s} * s);
}

// The middle of the quietest window that lies inside [from, to); the latest one on a tie.
std::size_t quietest_cut(std::span<const std::uint8_t> pcm, std::size_t from, std::size_t to) {
  std::uint64_t energy = 0;
  for (std::size_t i = from; i < from + QUIET_WINDOW_SAMPLES; ++i) energy += square(pcm, i);
  std::uint64_t lowest = energy;
  std::size_t best = from;
  for (std::size_t start = from + 1; start + QUIET_WINDOW_SAMPLES <= to; ++start) {
    energy += square(pcm, start + QUIET_WINDOW_SAMPLES - 1);
    energy -= square(pcm, start - 1);
    if (energy <= lowest) {
      lowest = energy;
      best = start;
    }
  }
  return best + QUIET_WINDOW_SAMPLES / 2;
}

}  // namespace

std::vector<SampleRange> split_recording(std::span<const std::uint8_t> wav) {
  const std::span<const std::uint8_t> pcm = wav.size() > WAV_HEADER_SIZE ? wav.subspan(WAV_HEADER_SIZE) : wav.first(0);
  const std::size_t total = pcm.size() / 2;
  std::vector<SampleRange> parts;
  std::size_t begin = 0;
  while (total - begin > MAX_PART_SAMPLES) {
    const std::size_t mark = begin + MAX_PART_SAMPLES;
    const std::size_t cut = quietest_cut(pcm, mark - CUT_SEARCH_SAMPLES, mark);
    parts.push_back({begin, cut});
    begin = cut;
  }
  parts.push_back({begin, total});
  return parts;
}

WavPart wav_part(std::span<const std::uint8_t> wav, SampleRange range) {
  return {wav_header(range.size()), wav.subspan(WAV_HEADER_SIZE + 2 * range.begin, 2 * range.size())};
}

}  // namespace kestrova::audio
