// The WASAPI audio host under Wine, over the desktop session's private PulseAudio server: the
// endpoint list, the mix format, and speech played into the virtual microphone.
#include "platform/windows/wasapi_audio_host.hpp"

#include <windows.h>
#include <mmreg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/input_devices.hpp"
#include "audio/recorder.hpp"
#include "platform/audio_blocks.hpp"
#include "fakes/fake_ports.hpp"
#include "unix_tools.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using platform::InputBuffer;
using platform::SampleFormat;

namespace {

std::string unix_temp(const std::string& name) {
  return "/tmp/kestrova-wasapi-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// The session's capture sources as PulseAudio describes them, monitors included, in its order.
std::vector<std::string> pulse_source_descriptions() {
  const std::string file = unix_temp("sources.txt");
  unix_tools::run("pactl list sources | sed -n 's/^[[:space:]]*Description: //p' > " + file);
  std::vector<std::string> out;
  std::istringstream lines(win32_test::read_text(unix_tools::windows_path(file)));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(line);
  unix_tools::run("rm -f " + file);
  return out;
}

// Mono samples (in [-1, 1]) and their rate from a 16-bit PCM WAV with the plain 44-byte header.
struct Speech {
  std::vector<float> mono;
  std::uint32_t rate = 0;
};
Speech parse_wav16(const std::string& bytes) {
  Speech s;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return s;
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8); };
  const unsigned channels = u16(22);
  s.rate = u16(24) | u16(26) << 16;
  for (std::size_t at = 44; at + 2 * channels <= bytes.size(); at += 2 * channels)
    s.mono.push_back(static_cast<std::int16_t>(u16(at)) / 32768.0f);
  return s;
}

// Seconds from the first to the last sample louder than the threshold; negative when none is.
double loud_span(const std::vector<float>& mono, std::uint32_t rate, float threshold = 0.015f) {
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 0; i < mono.size(); ++i)
    if (std::fabs(mono[i]) > threshold) {
      if (first < 0) first = static_cast<std::ptrdiff_t>(i);
      last = static_cast<std::ptrdiff_t>(i);
    }
  return first < 0 ? -1.0 : static_cast<double>(last - first) / rate;
}

// Speech from espeak-ng: its Unix path and its samples.
struct SpeechFile {
  std::string path = unix_temp("speech.wav");
  Speech speech;
  SpeechFile() {
    unix_tools::run("espeak-ng -s 150 -w " + path + " 'voice input under wine, recorded through the mix format'");
    speech = parse_wav16(win32_test::read_text(unix_tools::windows_path(path)));
  }
  ~SpeechFile() { unix_tools::run("rm -f " + path); }
  // Plays it into the virtual microphone and waits until it has been played.
  bool play() const {
    return unix_tools::run("paplay --device=" + unix_tools::vmic_sink() + " " + path, 30'000) == 0;
  }
};

std::unique_ptr<platform::AudioDevice> device_named(platform::AudioHost& host, const std::string& wanted) {
  auto list = host.input_devices();
  if (!list) return nullptr;
  for (auto& d : *list)
    if (auto n = d->name(); n && *n == wanted) return std::move(d);
  return nullptr;
}

constexpr const char* VIRTUAL_MIC = "Virtual Source vmic on Monitor of Null Output";

}  // namespace

TEST(WasapiFormat, WaveFormatsMapToSampleFormats) {
  struct Case {
    WORD tag;
    WORD bits;
    unsigned sub;  // subformat tag for WAVE_FORMAT_EXTENSIBLE, 0 = a foreign GUID
    std::optional<SampleFormat> expected;
  };
  const Case cases[] = {
      {WAVE_FORMAT_PCM, 16, 0, SampleFormat::I16},
      {WAVE_FORMAT_PCM, 8, 0, SampleFormat::U8},
      {WAVE_FORMAT_PCM, 24, 0, SampleFormat::I24},
      {WAVE_FORMAT_PCM, 32, 0, SampleFormat::I32},
      {WAVE_FORMAT_IEEE_FLOAT, 32, 0, SampleFormat::F32},
      {WAVE_FORMAT_IEEE_FLOAT, 64, 0, SampleFormat::F64},
      {WAVE_FORMAT_EXTENSIBLE, 32, WAVE_FORMAT_IEEE_FLOAT, SampleFormat::F32},
      {WAVE_FORMAT_EXTENSIBLE, 16, WAVE_FORMAT_PCM, SampleFormat::I16},
      {WAVE_FORMAT_EXTENSIBLE, 32, WAVE_FORMAT_PCM, SampleFormat::I32},
      {WAVE_FORMAT_EXTENSIBLE, 32, 0, std::nullopt},
      {WAVE_FORMAT_PCM, 12, 0, std::nullopt},
      {WAVE_FORMAT_IEEE_FLOAT, 16, 0, std::nullopt},
      {WAVE_FORMAT_ADPCM, 4, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = c.tag;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = c.bits;
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      f.Format.cbSize = sizeof f - sizeof f.Format;
      f.SubFormat = GUID{c.sub ? c.sub : 0x12345678u, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
      if (!c.sub) f.SubFormat.Data2 = 0x1234;
    }
    auto got = platform::wave_sample_format(&f);
    if (c.expected) {
      ASSERT_TRUE(got) << c.tag << "/" << c.bits << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.tag << "/" << c.bits;
    } else {
      EXPECT_FALSE(got) << c.tag << "/" << c.bits;
    }
  }
  // An extensible header without its extension is refused, not read past its end.
  WAVEFORMATEX short_ext{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 0};
  EXPECT_FALSE(platform::wave_sample_format(&short_ext));
}

TEST(WasapiHost, ListsTheCaptureEndpointsInTheSystemsOrder) {
  auto host = platform::make_wasapi_audio_host();
  auto devices = host->input_devices();
  ASSERT_TRUE(devices) << devices.error();
  std::vector<std::string> names;
  for (auto& d : *devices) {
    auto n = d->name();
    ASSERT_TRUE(n) << n.error();
    names.push_back(*n);
    auto config = d->default_input_config();
    ASSERT_TRUE(config) << *n << ": " << config.error();
    EXPECT_GT(config->channels, 0);
    EXPECT_GT(config->sample_rate, 0u);
  }
  // Every source of the audio server is an endpoint (the collection has an order of its own).
  const auto sources = pulse_source_descriptions();
  ASSERT_FALSE(sources.empty());
  std::string listing;
  for (const auto& n : names) listing += "[" + n + "] ";
  auto unmatched = names;
  for (const auto& s : sources) {
    auto it = std::find(unmatched.begin(), unmatched.end(), s);
    ASSERT_NE(it, unmatched.end()) << "missing: " << s << " in " << listing;
    unmatched.erase(it);
  }
  // The same collection twice gives the same order.
  auto again = host->input_devices();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ((*again)[i]->name().value_or(""), names[i]);

  auto def = host->default_input_device();
  ASSERT_TRUE(def);
  auto default_name = def->name();
  ASSERT_TRUE(default_name) << default_name.error();
  EXPECT_NE(std::find(names.begin(), names.end(), *default_name), names.end());

  // The core's list over the real endpoints: positions, slugs and the one default.
  auto listed = audio::list_audio_input_devices(*host);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), names.size());
  int defaults = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*listed)[i].name, names[i]);
    EXPECT_EQ((*listed)[i].id, "input-" + std::to_string(i) + "-" + audio::device_id_slug(names[i]));
    defaults += (*listed)[i].isDefault;
  }
  EXPECT_GE(defaults, 1);
  const auto vmic = std::find(names.begin(), names.end(), VIRTUAL_MIC);
  ASSERT_NE(vmic, names.end());
  EXPECT_EQ((*listed)[vmic - names.begin()].id,
            "input-" + std::to_string(vmic - names.begin()) + "-virtual-source-vmic-on-monitor-of-null-output");
}

TEST(WasapiHost, StreamsRefuseFormatsOtherThanTheMixFormat) {
  auto host = platform::make_wasapi_audio_host();
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->format, SampleFormat::F32);  // what the shared-mode engine mixes in here

  auto u8 = *config;
  u8.format = SampleFormat::U8;
  auto refused = device->build_input_stream(u8, [](const InputBuffer&) {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sample format U8 is not supported");

  auto other_rate = *config;
  other_rate.sample_rate = config->sample_rate == 16000 ? 8000 : 16000;
  EXPECT_FALSE(device->build_input_stream(other_rate, [](const InputBuffer&) {}, {}));
  auto i16 = *config;
  i16.format = SampleFormat::I16;
  EXPECT_FALSE(device->build_input_stream(i16, [](const InputBuffer&) {}, {}));
}

// Speech played into the virtual microphone arrives whole, in blocks of exactly 10 ms, and
// nothing arrives once the stream is dropped.
TEST(WasapiHost, RecordsSpeechFromTheVirtualMicrophoneInTenMillisecondBlocks) {
  SpeechFile file;
  ASSERT_GT(file.speech.mono.size(), 10'000u) << "espeak-ng made no speech";
  auto host = platform::make_wasapi_audio_host();
  auto device = device_named(*host, VIRTUAL_MIC);
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();

  std::mutex mutex;
  std::vector<std::size_t> block_sizes;
  std::vector<float> mono;
  std::atomic<int> errors{0};
  auto stream = device->build_input_stream(
      *config,
      [&](const InputBuffer& buffer) {
        const auto& samples = std::get<std::span<const float>>(buffer);
        std::lock_guard lock(mutex);
        block_sizes.push_back(samples.size());
        for (std::size_t i = 0; i + config->channels <= samples.size(); i += config->channels) {
          float sum = 0;
          for (std::size_t c = 0; c < config->channels; ++c) sum += samples[i + c];
          mono.push_back(sum / config->channels);
        }
      },
      [&](const std::string&) { ++errors; });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  EXPECT_FALSE((*stream)->play());  // once only

  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(file.play());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stream->reset();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::size_t blocks_at_drop;
  {
    std::lock_guard lock(mutex);
    blocks_at_drop = block_sizes.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::lock_guard lock(mutex);
  EXPECT_EQ(block_sizes.size(), blocks_at_drop);
  ASSERT_GT(block_sizes.size(), 10u);
  const std::size_t block = platform::capture_block_frames(config->sample_rate) * config->channels;
  for (std::size_t i = 0; i + 1 < block_sizes.size(); ++i) ASSERT_EQ(block_sizes[i], block) << "block " << i;
  EXPECT_LE(block_sizes.back(), block);
  EXPECT_EQ(errors.load(), 0);

  const double original = loud_span(file.speech.mono, file.speech.rate);
  const double captured = loud_span(mono, config->sample_rate);
  ASSERT_GT(original, 1.0);
  EXPECT_NEAR(captured, original, 0.1);
  // Real time: no more audio than time went by, and none of it lost.
  const double seconds = static_cast<double>(mono.size()) / config->sample_rate;
  EXPECT_LE(seconds, elapsed + 0.05);
  EXPECT_GE(seconds, elapsed - 0.2);
}

// The recorder of the core over the real endpoints: the preferred microphone chosen by its
// friendly name, speech in a 16 kHz mono WAV.
TEST(WasapiHost, TheRecorderRecordsSpeechAsSixteenKilohertzWav) {
  SpeechFile file;
  auto host = platform::make_wasapi_audio_host();
  audio::InputDevices devices(*host, [] {
    settings::AudioPreferences p;
    p.inputDeviceName = VIRTUAL_MIC;
    return p;
  });
  EXPECT_EQ(devices.current_input_device_name(), VIRTUAL_MIC);
  fakes::RecordingEventSink events;
  audio::Recorder recorder(devices, events);
  auto handle = recorder.start_recording();
  ASSERT_TRUE(handle) << handle.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(file.play());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto wav = audio::stop_recording(std::move(*handle));
  ASSERT_TRUE(wav) << wav.error();
  auto recorded = parse_wav16(std::string(wav->begin(), wav->end()));
  EXPECT_EQ(recorded.rate, 16000u);
  EXPECT_NEAR(loud_span(recorded.mono, 16000), loud_span(file.speech.mono, file.speech.rate), 0.1);
  EXPECT_TRUE(events.payloads("audio-input-device-missing").empty());
  // One level event per 10 ms block.
  const auto levels = events.payloads("voice-input-volume");
  EXPECT_NEAR(static_cast<double>(levels.size()), recorded.mono.size() / 160.0, 2.0);
}
