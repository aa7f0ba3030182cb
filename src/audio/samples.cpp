#include "audio/samples.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrova::audio {

std::vector<float> downmix_to_mono(std::span<const float> buffer, std::uint16_t channels) {
  const std::size_t c = std::max<std::size_t>(channels, 1);
  std::vector<float> mono;
  mono.reserve((buffer.size() + c - 1) / c);
  for (std::size_t start = 0; start < buffer.size(); start += c) {
    const std::size_t len = std::min(c, buffer.size() - start);
    float sum = 0.0f;
    for (std::size_t i = 0; i < len; ++i) sum += buffer[start + i];
    mono.push_back(sum / static_cast<float>(len));
  }
  return mono;
}

float input_level(std::span<const float> mono) {
  if (mono.empty()) return 0.0f;
  const float k = static_cast<float>(mono.size());
  float sum = 0.0f;
  for (float m : mono) sum += m;
  const float mean = sum / k;
  float squares = 0.0f;
  for (float m : mono) squares += (m - mean) * (m - mean);
  const float level = 4.0f * std::sqrt(squares / k);
  return std::min(1.0f, std::max(0.0f, level));
}

std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t sample_rate) {
  if (sample_rate == RECORDING_SAMPLE_RATE) return {mono.begin(), mono.end()};
  if (sample_rate == 0 || mono.empty()) return {};
  const std::size_t k = mono.size();
  const double step = static_cast<double>(sample_rate) / RECORDING_SAMPLE_RATE;
  const auto length = static_cast<std::size_t>(std::max(static_cast<double>(k) / step, 1.0));
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double pos = static_cast<double>(i) * step;
    const auto j = static_cast<std::size_t>(std::floor(pos));
    if (j + 1 < k) {
      const double f = pos - static_cast<double>(j);
      out[i] = static_cast<float>((1.0 - f) * mono[j] + f * mono[j + 1]);
    } else {
      out[i] = mono[std::min(j, k - 1)];
    }
  }
  return out;
}

std::int16_t convert_sample(float y) {
  const float s = y * 32767.0f;
  if (std::isnan(s)) return 0;
  return static_cast<std::int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::size_t sample_count) {
  std::array<std::uint8_t, WAV_HEADER_SIZE> h{};
  std::size_t at = 0;
  auto text = [&](const char (&s)[5]) {
    std::memcpy(h.data() + at, s, 4);
    at += 4;
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    h[at++] = static_cast<std::uint8_t>(v);
    h[at++] = static_cast<std::uint8_t>(v >> 8);
  };
  const auto data_size = static_cast<std::uint32_t>(2 * sample_count);
  text("RIFF");
  u32(36 + data_size);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(RECORDING_SAMPLE_RATE);
  u32(2 * RECORDING_SAMPLE_RATE);
  u16(2);
  u16(16);
  text("data");
  u32(data_size);
  return h;
}

SampleStore::SampleStore() { chunks_.reserve((MAX_RECORDING_SAMPLES + CHUNK_SAMPLES - 1) / CHUNK_SAMPLES); }

std::size_t SampleStore::append(std::span<const float> y) {
  std::lock_guard lock(mutex_);
  std::size_t appended = 0;
  for (float v : y) {
    if (size_ >= MAX_RECORDING_SAMPLES) break;
    const std::size_t offset = size_ % CHUNK_SAMPLES;
    if (offset == 0 && size_ / CHUNK_SAMPLES == chunks_.size())
      chunks_.push_back(std::make_unique_for_overwrite<std::int16_t[]>(CHUNK_SAMPLES));
    chunks_[size_ / CHUNK_SAMPLES][offset] = convert_sample(v);
    ++size_;
    ++appended;
  }
  return appended;
}

std::size_t SampleStore::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::vector<std::uint8_t> SampleStore::to_wav() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> wav(WAV_HEADER_SIZE + 2 * size_);
  const auto header = wav_header(size_);
  std::copy(header.begin(), header.end(), wav.begin());
  std::uint8_t* out = wav.data() + WAV_HEADER_SIZE;
  for (std::size_t done = 0; done < size_;) {
    const std::int16_t* chunk = chunks_[done / CHUNK_SAMPLES].get();
    const std::size_t n = std::min(CHUNK_SAMPLES, size_ - done);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, chunk, 2 * n);
      out += 2 * n;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(chunk[i]);
        *out++ = static_cast<std::uint8_t>(v);
        *out++ = static_cast<std::uint8_t>(v >> 8);
      }
    }
    done += n;
  }
  return wav;
}

json::OrderedJson level_json(float level) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, level);
  double value = level;
  if (ec == std::errc()) std::from_chars(text, end, value);
  return json::OrderedJson(value);
}

void handle_input_samples(EventSink& events, SampleStore& samples, std::span<const float> buffer,
                          std::uint16_t channels, std::uint32_t sample_rate) {
  if (buffer.empty()) return;
  std::vector<float> downmixed;
  std::span<const float> mono = buffer;
  if (channels > 1) {
    downmixed = downmix_to_mono(buffer, channels);
    mono = downmixed;
  }
  events.emit("voice-input-volume", level_json(input_level(mono)));
  std::vector<float> resampled;
  std::span<const float> y = mono;
  if (sample_rate != RECORDING_SAMPLE_RATE) {
    resampled = resample_to_16k(mono, sample_rate);
    y = resampled;
  }
  samples.append(y);
}

}  // namespace kestrova::audio
