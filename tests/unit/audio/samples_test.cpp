#include "audio/samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "fakes/fake_ports.hpp"

namespace kestrova::audio {
namespace {

std::vector<std::int16_t> wav_samples(const std::vector<std::uint8_t>& wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = WAV_HEADER_SIZE; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
  return out;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / static_cast<float>(n);
  return v;
}

TEST(DownmixToMono, AveragesFramesAndShortLastFrame) {
  struct Case {
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.2f, 0.4f, -0.2f, 0.0f, 0.6f}, 2, {0.3f, -0.1f, 0.6f}},
      {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 5, 7}},
      {{0.5f, -0.5f}, 1, {0.5f, -0.5f}},
      {{}, 2, {}},
  };
  for (const auto& c : cases) {
    auto out = downmix_to_mono(c.in, c.channels);
    ASSERT_EQ(out.size(), c.out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
  }
  EXPECT_EQ(downmix_to_mono(std::vector<float>(960, 0.1f), 2).size(), 480u);
}

TEST(InputLevel, FourTimesStandardDeviationClamped) {
  std::vector<float> sine(4800);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
  std::vector<float> square(480);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
  struct Case {
    const char* name;
    std::vector<float> in;
    float level;
    float tolerance;
  };
  const Case cases[] = {
      {"silence", std::vector<float>(480, 0.0f), 0.0f, 0.0f},
      {"constant (rounding of the float sums only)", std::vector<float>(480, 0.3f), 0.0f, 1e-4f},
      {"pair", {0.1f, -0.1f}, 0.4f, 1e-6f},
      {"square clamps to 1", square, 1.0f, 0.0f},
      {"sine 0.25", sine, 0.70710677f, 1e-3f},
  };
  for (const auto& c : cases) EXPECT_NEAR(input_level(c.in), c.level, c.tolerance) << c.name;
}

TEST(ResampleTo16k, OutputLengths) {
  struct Case {
    std::uint32_t rate;
    std::size_t in;
    std::size_t out;
  };
  const Case cases[] = {
      {48'000, 480, 160}, {44'100, 441, 160}, {44'100, 448, 162}, {22'050, 220, 159},
      {8'000, 80, 160},   {16'000, 37, 37},   {48'000, 1, 1},     {48'000, 2, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(resample_to_16k(ramp(c.in), c.rate).size(), c.out) << c.rate << " " << c.in;
  EXPECT_TRUE(resample_to_16k(ramp(10), 0).empty());
}

TEST(ResampleTo16k, InterpolatedValues) {
  auto m = ramp(480);
  auto at48 = resample_to_16k(m, 48'000);
  for (std::size_t i = 0; i < at48.size(); ++i) ASSERT_EQ(at48[i], m[3 * i]) << i;

  std::vector<float> e(80);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
  auto at8 = resample_to_16k(e, 8'000);
  ASSERT_EQ(at8.size(), 160u);
  for (std::size_t i = 0; i + 2 < at8.size(); ++i) {
    const float expected = i % 2 == 0 ? e[i / 2] : static_cast<float>(0.5 * e[i / 2] + 0.5 * e[i / 2 + 1]);
    ASSERT_FLOAT_EQ(at8[i], expected) << i;
  }
  EXPECT_EQ(at8[158], e[79]);
  EXPECT_EQ(at8[159], e[79]);

  auto m441 = ramp(441);
  auto at441 = resample_to_16k(m441, 44'100);
  const double pos = 1 * 2.75625;
  EXPECT_EQ(at441[1], static_cast<float>((1 - (pos - 2)) * m441[2] + (pos - 2) * m441[3]));
  EXPECT_EQ(at441[0], m441[0]);

  auto m2205 = ramp(220);
  auto at2205 = resample_to_16k(m2205, 22'050);
  const double p = 158 * 1.378125;
  const auto j = static_cast<std::size_t>(p);
  EXPECT_EQ(at2205[158], static_cast<float>((1 - (p - j)) * m2205[j] + (p - j) * m2205[j + 1]));
}

TEST(ConvertSample, ClampsAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {1.0f, 32767},      {-1.0f, -32767}, {-1.1f, -32768},
      {1.1f, 32767},      {0.5f, 16383},   {-0.5f, -16383},
      {0.00001f, 0},      {0.0f, 0},       {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_sample(c.in), c.out) << c.in;
}

TEST(SampleStore, EmptyRecordingIsTheHeaderAlone) {
  SampleStore store;
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 36, 0,  0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0,   0,   1,   0,
      1,   0,   0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0, 2,   0,   16,  0,   'd', 'a', 't', 'a', 0,   0,   0,   0};
  EXPECT_EQ(store.to_wav(), expected);
}

TEST(SampleStore, SamplesFollowTheHeaderLittleEndian) {
  SampleStore store;
  EXPECT_EQ(store.append(std::vector<float>{1.0f, -1.1f, 0.5f}), 3u);
  auto wav = store.to_wav();
  ASSERT_EQ(wav.size(), 50u);
  EXPECT_EQ(u32_at(wav, 4), 42u);
  EXPECT_EQ(u32_at(wav, 40), 6u);
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()),
            (std::vector<std::uint8_t>{0xff, 0x7f, 0x00, 0x80, 0xff, 0x3f}));
}

TEST(SampleStore, CapsAtTwelveMinutes) {
  SampleStore store;
  const std::vector<float> second(16'000, 0.25f);
  while (store.size() + second.size() <= 11'519'990) store.append(second);
  store.append(std::span<const float>(second).first(11'519'990 - store.size()));
  ASSERT_EQ(store.size(), 11'519'990u);

  fakes::RecordingEventSink events;
  std::vector<float> twenty(20, -0.5f);
  handle_input_samples(events, store, twenty, 1, 16'000);
  EXPECT_EQ(store.size(), MAX_RECORDING_SAMPLES);
  handle_input_samples(events, store, twenty, 1, 16'000);
  EXPECT_EQ(store.size(), MAX_RECORDING_SAMPLES);
  EXPECT_EQ(events.payloads("voice-input-volume").size(), 2u);

  auto wav = store.to_wav();
  ASSERT_EQ(wav.size(), 23'040'044u);
  EXPECT_EQ(u32_at(wav, 4), 23'040'036u);
  EXPECT_EQ(u32_at(wav, 40), 23'040'000u);
  // Ten of the first twenty -0.5 samples fit behind the 0.25 ones.
  auto all = wav_samples(wav);
  std::vector<std::int16_t> last(all.end() - 12, all.end());
  EXPECT_EQ(last, (std::vector<std::int16_t>{8191, 8191, -16383, -16383, -16383, -16383, -16383, -16383, -16383,
                                             -16383, -16383, -16383}));
}

TEST(HandleInputSamples, OneBufferPerCase) {
  struct Case {
    const char* name;
    std::size_t samples;
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t appended;
  };
  const Case cases[] = {
      {"48 kHz stereo 10 ms", 960, 2, 48'000, 160}, {"44.1 kHz mono", 441, 1, 44'100, 160},
      {"44.1 kHz mono 448", 448, 1, 44'100, 162},   {"22.05 kHz mono", 220, 1, 22'050, 159},
      {"8 kHz mono", 80, 1, 8'000, 160},            {"16 kHz mono", 160, 1, 16'000, 160},
      {"channel count 0", 160, 0, 16'000, 160},
  };
  for (const auto& c : cases) {
    fakes::RecordingEventSink events;
    SampleStore store;
    handle_input_samples(events, store, ramp(c.samples), c.channels, c.rate);
    EXPECT_EQ(store.size(), c.appended) << c.name;
    EXPECT_EQ(events.payloads("voice-input-volume").size(), 1u) << c.name;
  }
}

TEST(HandleInputSamples, SixteenKilohertzIsOnlyConverted) {
  fakes::RecordingEventSink events;
  SampleStore store;
  handle_input_samples(events, store, std::vector<float>{0.5f, -1.0f, 0.0f}, 1, 16'000);
  EXPECT_EQ(wav_samples(store.to_wav()), (std::vector<std::int16_t>{16383, -32767, 0}));
}

TEST(HandleInputSamples, EmptyBufferSendsNothing) {
  fakes::RecordingEventSink events;
  SampleStore store;
  handle_input_samples(events, store, {}, 2, 48'000);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(store.size(), 0u);
}

TEST(HandleInputSamples, LevelEventCarriesTheShortestNumber) {
  fakes::RecordingEventSink events;
  SampleStore store;
  handle_input_samples(events, store, std::vector<float>{0.1f, -0.1f}, 1, 16'000);
  auto levels = events.payloads("voice-input-volume");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].dump(), "0.4");
  EXPECT_EQ(level_json(0.0f).dump(), "0.0");
  EXPECT_EQ(level_json(1.0f).dump(), "1.0");
}

}  // namespace
}  // namespace kestrova::audio
