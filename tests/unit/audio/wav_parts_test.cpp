#include "audio/wav_parts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kestrova::audio {
namespace {

constexpr std::size_t SECOND = RECORDING_SAMPLE_RATE;

// A recorder's WAV of `samples` samples, sample i being `at(i)`.
std::vector<std::uint8_t> wav_of(std::size_t samples, const std::function<std::int16_t(std::size_t)>& at) {
  std::vector<std::uint8_t> wav(WAV_HEADER_SIZE + 2 * samples);
  const auto header = wav_header(samples);
  std::memcpy(wav.data(), header.data(), header.size());
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::uint16_t>(at(i));
    wav[WAV_HEADER_SIZE + 2 * i] = static_cast<std::uint8_t>(v);
    wav[WAV_HEADER_SIZE + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return wav;
}

// Speech-like noise, never quieter than 1000 in any sample.
std::int16_t noise(std::size_t i) {
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
  x ^= x >> 15;
  const int magnitude = 1000 + static_cast<int>(x % 9001);
  return static_cast<std::int16_t>(x & 0x10000 ? magnitude : -magnitude);
}

enum class Sound { Speech, Silence, Loud };

struct Case {
  const char* name;
  std::size_t samples;
  Sound sound;
  std::size_t parts;
};

// Speech with, before each three-minute mark, a quiet 100 ms (amplitude 40) 7.3 s before it and a
// quieter one (amplitude 20) 2.1 s before it, plus a whole second of silence just outside the ten
// seconds searched. Returns the WAV and the cuts it must get: the middle of each quieter window.
std::pair<std::vector<std::uint8_t>, std::vector<std::size_t>> speech_with_pauses(std::size_t samples) {
  std::vector<std::size_t> cuts;
  struct Pause {
    std::size_t from, to;
    int amplitude;
  };
  std::vector<Pause> pauses;
  for (std::size_t begin = 0; samples - begin > MAX_PART_SAMPLES;) {
    const std::size_t mark = begin + MAX_PART_SAMPLES;
    pauses.push_back({mark - 12 * SECOND, mark - 11 * SECOND, 0});
    pauses.push_back({mark - 7 * SECOND - 3 * SECOND / 10, mark - 7 * SECOND - 3 * SECOND / 10 + QUIET_WINDOW_SAMPLES, 40});
    const std::size_t quietest = mark - 2 * SECOND - SECOND / 10;
    pauses.push_back({quietest, quietest + QUIET_WINDOW_SAMPLES, 20});
    cuts.push_back(quietest + QUIET_WINDOW_SAMPLES / 2);
    begin = cuts.back();
  }
  auto wav = wav_of(samples, [&](std::size_t i) -> std::int16_t {
    for (const auto& p : pauses)
      if (i >= p.from && i < p.to) return static_cast<std::int16_t>(i % 2 ? p.amplitude : -p.amplitude);
    return noise(i);
  });
  return {std::move(wav), cuts};
}

TEST(SplitRecording, PartsOfAtMostThreeMinutesCutAtTheQuietestWindow) {
  const Case cases[] = {
      {"2:59", 179 * SECOND, Sound::Speech, 1},
      {"3:00", 180 * SECOND, Sound::Speech, 1},
      {"3:01", 181 * SECOND, Sound::Speech, 2},
      {"6:00", 360 * SECOND, Sound::Speech, 3},
      {"11:59.9", 719 * SECOND + 9 * SECOND / 10, Sound::Speech, 5},
      {"12:00", MAX_RECORDING_SAMPLES, Sound::Speech, 5},
      {"silence throughout", MAX_RECORDING_SAMPLES, Sound::Silence, 5},
      {"loud throughout", MAX_RECORDING_SAMPLES, Sound::Loud, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> wav;
    std::vector<std::size_t> cuts;
    if (c.sound == Sound::Speech) {
      std::tie(wav, cuts) = speech_with_pauses(c.samples);
    } else {
      wav = wav_of(c.samples, [&](std::size_t i) -> std::int16_t {
        return c.sound == Sound::Silence ? 0 : (i % 2 ? 32767 : -32768);
      });
      // Every window is as quiet as every other: the latest one, ending at the mark.
      for (std::size_t begin = 0; c.samples - begin > MAX_PART_SAMPLES;) {
        begin += MAX_PART_SAMPLES - QUIET_WINDOW_SAMPLES / 2;
        cuts.push_back(begin);
      }
    }
    const auto parts = split_recording(wav);
    ASSERT_EQ(parts.size(), c.parts);
    std::vector<std::uint8_t> joined;
    std::size_t next = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      EXPECT_EQ(parts[k].begin, next);
      EXPECT_LE(parts[k].size(), MAX_PART_SAMPLES);
      EXPECT_GT(parts[k].size(), 0u);
      if (k + 1 < parts.size()) {
        EXPECT_EQ(parts[k].end, cuts.at(k)) << "cut " << k;
      }
      next = parts[k].end;
      // Each part is a whole WAV of its own samples.
      const WavPart part = wav_part(wav, parts[k]);
      EXPECT_EQ(part.header, wav_header(parts[k].size()));
      EXPECT_EQ(part.data.size(), 2 * parts[k].size());
      joined.insert(joined.end(), part.data.begin(), part.data.end());
    }
    EXPECT_EQ(next, c.samples);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), wav.begin() + WAV_HEADER_SIZE, wav.end()) &&
                joined.size() == wav.size() - WAV_HEADER_SIZE)
        << "the parts' samples, joined, are not the recording's";
  }
}

TEST(SplitRecording, AShortOrEmptyRecordingIsOnePart) {
  EXPECT_EQ(split_recording(wav_of(0, noise)), (std::vector<SampleRange>{{0, 0}}));
  EXPECT_EQ(split_recording(wav_of(3, noise)), (std::vector<SampleRange>{{0, 3}}));
}

}  // namespace
}  // namespace kestrova::audio
