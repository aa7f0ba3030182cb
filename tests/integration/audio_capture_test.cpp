// The recorder over the PulseAudio back end, against the virtual microphone of the desktop session
// (speech is played into it with paplay), and with no audio server at all.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/microphone_test.hpp"
#include "audio/recorder.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/linux/pulse_audio_host.hpp"

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

bool expect_no_server() { return std::getenv("KESTROVA_EXPECT_NO_AUDIO_SERVER") != nullptr; }

struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Reads a PCM WAV file: the fmt chunk and the data chunk, skipping any others.
Wav parse_wav(const std::vector<std::uint8_t>& b) {
  Wav w;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    std::size_t size = le(b, at + 4, 4);
    if (id == "fmt ") {
      w.channels = le(b, at + 10, 2);
      w.rate = le(b, at + 12, 4);
      w.bits = le(b, at + 22, 2);
    } else if (id == "data") {
      size = std::min(size, b.size() - at - 8);
      for (std::size_t i = 0; i + 1 < size; i += 2) w.samples.push_back(static_cast<std::int16_t>(le(b, at + 8 + i, 2)));
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// Seconds between the first and the last sample louder than `threshold`.
double active_span(const Wav& w, int threshold) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < w.samples.size(); ++i)
    if (std::abs(w.samples[i]) > threshold) {
      if (!first) first = i;
      last = i;
    }
  if (!first) return 0;
  return static_cast<double>(*last - *first) / (w.rate * w.channels);
}

double rms(const Wav& w) {
  double sum = 0;
  for (auto s : w.samples) sum += static_cast<double>(s) * s;
  return w.samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(w.samples.size()));
}

// The frequency of the tone between `from` and `to` seconds: rising zero crossings, placed by
// linear interpolation, counted over the time between the first and the last.
double tone_frequency(const Wav& w, double from, double to) {
  const auto begin = static_cast<std::size_t>(from * w.rate), end = static_cast<std::size_t>(to * w.rate);
  std::vector<double> crossings;
  for (std::size_t i = std::max<std::size_t>(begin, 1); i < end && i < w.samples.size(); ++i) {
    const double a = w.samples[i - 1], b = w.samples[i];
    if (a < 0 && b >= 0) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  if (crossings.size() < 2) return 0;
  return static_cast<double>(crossings.size() - 1) * w.rate / (crossings.back() - crossings.front());
}

// First and last sample louder than `threshold`, in seconds.
std::pair<double, double> loud_bounds(const Wav& w, int threshold) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < w.samples.size(); ++i)
    if (std::abs(w.samples[i]) > threshold) {
      if (!first) first = i;
      last = i;
    }
  if (!first) return {0, 0};
  return {static_cast<double>(*first) / w.rate, static_cast<double>(*last) / w.rate};
}

class AudioCapture : public ::testing::Test {
 protected:
  // Right after the session's audio server starts, the virtual microphone's first capture can
  // begin up to a second late; one throw-away capture gets past that.
  static void SetUpTestSuite() {
    if (expect_no_server() || !std::getenv("KESTROVA_VMIC_SINK")) return;
    auto host = platform::make_pulse_audio_host();
    fakes::RecordingEventSink events;
    audio::InputDevices devices(*host, [] { return settings::AudioPreferences{}; });
    audio::Recorder recorder(devices, events);
    if (auto handle = recorder.start_recording()) {
      for (int i = 0; i < 200 && events.payloads("voice-input-volume").empty(); ++i) std::this_thread::sleep_for(10ms);
      (void)audio::stop_recording(std::move(*handle));
    }
  }

  void SetUp() override {
    if (expect_no_server()) GTEST_SKIP() << "no audio server in this run";
    const char* sink = std::getenv("KESTROVA_VMIC_SINK");
    if (!sink) GTEST_SKIP() << "needs scripts/desktop-session";
    sink_ = sink;
  }

  // Speech from espeak-ng, as its WAV bytes; the file is left in the temp folder.
  std::filesystem::path speak(const std::string& text) {
    auto file = dir_.path() / "speech.wav";
    const std::string cmd = "espeak-ng -v zh -w '" + file.string() + "' '" + text + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file;
  }
  void play(const std::filesystem::path& file) {
    const std::string cmd = "paplay --device='" + sink_ + "' '" + file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A 440 Hz sine from sox, at the given rate and channel count.
  std::filesystem::path tone(std::uint32_t rate, int channels, double seconds) {
    auto file = dir_.path() / ("tone-" + std::to_string(rate) + ".wav");
    const std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" +
                            file.string() + "' synth " + std::to_string(seconds) + " sine 440 vol 0.5";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file;
  }

  // Records while `sink` plays the tone, then checks what a user would hear in the WAV: the
  // tone's pitch, the recording's length against the time it ran, and the level events' rate.
  void record_tone_into(const std::string& sink, std::uint32_t tone_rate, int tone_channels) {
    auto tone_file = tone(tone_rate, tone_channels, 1.5);
    auto handle = recorder_.start_recording();
    ASSERT_TRUE(handle) << handle.error();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);
    const std::string cmd = "paplay --device='" + sink + "' '" + tone_file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::this_thread::sleep_for(300ms);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto wav_bytes = audio::stop_recording(std::move(*handle));
    ASSERT_TRUE(wav_bytes) << wav_bytes.error();
    const Wav recorded = parse_wav(*wav_bytes);
    ASSERT_EQ(recorded.rate, 16'000u);
    const double recorded_seconds = static_cast<double>(recorded.samples.size()) / 16'000;
    EXPECT_NEAR(recorded_seconds, elapsed, 0.02);

    auto [first, last] = loud_bounds(recorded, 2000);
    ASSERT_GT(last - first, 1.3) << "the tone is not in the recording";
    EXPECT_NEAR(last - first, 1.5, 0.03);
    EXPECT_NEAR(tone_frequency(recorded, first + 0.1, last - 0.1), 440.0, 0.5);

    const double rate = static_cast<double>(events_.payloads("voice-input-volume").size()) / elapsed;
    EXPECT_GE(rate, 90.0);
    EXPECT_LE(rate, 110.0);
  }

  std::string sink_;
  fakes::TempDir dir_;
  std::unique_ptr<platform::AudioHost> host_ = platform::make_pulse_audio_host();
  settings::AudioPreferences prefs_;
  fakes::RecordingEventSink events_;
  audio::InputDevices devices_{*host_, [this] { return prefs_; }};
  audio::Recorder recorder_{devices_, events_};
};

TEST_F(AudioCapture, ListsTheVirtualMicrophoneAsDefault) {
  auto list = devices_.list_audio_input_devices();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u) << "monitors of sinks are not microphones";
  const auto& vmic = (*list)[0];
  EXPECT_TRUE(vmic.isDefault);
  EXPECT_EQ(vmic.name.rfind("Virtual Source vmic", 0), 0u) << vmic.name;
  EXPECT_EQ(vmic.id, "input-0-" + audio::device_id_slug(vmic.name));
  EXPECT_EQ(devices_.current_input_device_name(), vmic.name);

  auto device = host_->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48'000u);
  EXPECT_EQ(config->format, platform::SampleFormat::F32);
}

TEST_F(AudioCapture, RecordsSpeechAsSixteenKilohertzMono) {
  auto speech_file = speak("你好，这是一次麦克风录音测试。今天天气很好。");
  const Wav speech = parse_wav(read_bytes(speech_file));
  ASSERT_GT(speech.rate, 0u);
  const double speech_span = active_span(speech, 500);
  ASSERT_GT(speech_span, 1.0);

  auto handle = recorder_.start_recording();
  ASSERT_TRUE(handle) << handle.error();
  // Recording runs from the moment the start returns.
  auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(200ms);
  play(speech_file);
  std::this_thread::sleep_for(300ms);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto wav_bytes = audio::stop_recording(std::move(*handle));
  ASSERT_TRUE(wav_bytes) << wav_bytes.error();

  ASSERT_GE(wav_bytes->size(), 44u);
  EXPECT_EQ(std::string(wav_bytes->begin(), wav_bytes->begin() + 4), "RIFF");
  EXPECT_EQ(le(*wav_bytes, 40, 4), wav_bytes->size() - 44);
  const Wav recorded = parse_wav(*wav_bytes);
  EXPECT_EQ(recorded.channels, 1);
  EXPECT_EQ(recorded.rate, 16'000u);
  EXPECT_EQ(recorded.bits, 16);
  const double recorded_seconds = static_cast<double>(recorded.samples.size()) / 16'000;

  // The recording covers the time it ran, and the speech keeps its length.
  EXPECT_NEAR(recorded_seconds, elapsed, 0.02);
  EXPECT_NEAR(active_span(recorded, 500), speech_span, 0.02);
  // The speech is not silence, and reaches the recording at about its own loudness.
  EXPECT_GT(rms(recorded), 0.3 * rms(speech) * speech.samples.size() / recorded.samples.size());

  auto levels = events_.payloads("voice-input-volume");
  // One level per 10 ms block.
  EXPECT_NEAR(static_cast<double>(levels.size()) / elapsed, 100.0, 10.0);
  double loudest = 0;
  for (const auto& l : levels) {
    ASSERT_TRUE(l.is_number());
    EXPECT_GE(l.get<double>(), 0.0);
    EXPECT_LE(l.get<double>(), 1.0);
    loudest = std::max(loudest, l.get<double>());
  }
  EXPECT_GT(loudest, 0.2);
  EXPECT_TRUE(events_.payloads("audio-input-device-missing").empty());
}

// The session's microphone runs at 48 kHz stereo and another stream plays into it all along.
TEST_F(AudioCapture, ToneKeepsItsPitchAndLength) { record_tone_into(sink_, 48'000, 2); }

// A microphone at 44.1 kHz mono, fed by a sink of its own, while a second recording of it runs.
TEST_F(AudioCapture, ToneKeepsItsPitchFromA44kSource) {
  auto module = [](const std::string& args) {
    std::string out;
    FILE* p = popen(("pactl load-module " + args).c_str(), "r");
    char buf[64];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  };
  const std::string sink_module = module("module-null-sink sink_name=sink44 rate=44100 channels=1 format=float32le");
  const std::string source_module =
      module("module-virtual-source source_name=mic44 master=sink44.monitor rate=44100 channels=1");
  struct Unload {
    std::string a, b;
    ~Unload() {
      (void)std::system(("pactl unload-module " + b).c_str());
      (void)std::system(("pactl unload-module " + a).c_str());
    }
  } unload{sink_module, source_module};
  ASSERT_FALSE(sink_module.empty());
  ASSERT_FALSE(source_module.empty());
  // Keeps the sink running in real time, and a second reader of the source.
  ASSERT_EQ(std::system("pacat --playback --device=sink44 --latency-msec=20 --raw --format=float32le --rate=44100 "
                        "--channels=1 /dev/zero >/dev/null 2>&1 & echo $! > keep44.pid"),
            0);
  ASSERT_EQ(std::system("parec --device=mic44 --latency-msec=20 >/dev/null 2>&1 & echo $! > rec44.pid"), 0);
  struct Stop {
    ~Stop() { (void)std::system("kill $(cat keep44.pid) $(cat rec44.pid); rm -f keep44.pid rec44.pid"); }
  } stop;
  std::this_thread::sleep_for(300ms);

  auto list = devices_.list_audio_input_devices();
  ASSERT_TRUE(list) << list.error();
  for (const auto& d : *list)
    if (d.name.find("mic44") != std::string::npos) prefs_.inputDeviceName = d.name;
  ASSERT_TRUE(prefs_.inputDeviceName) << "the 44.1 kHz source is not listed";
  auto device = devices_.select_stored_input_device();
  ASSERT_TRUE(device) << device.error();
  ASSERT_EQ(device->device->default_input_config()->sample_rate, 44'100u);
  // A fresh source takes a second or so to deliver in real time: throw-away captures until one
  // of 300 ms brings its levels.
  for (int i = 0; i < 10; ++i) {
    events_.clear();
    auto warm = recorder_.start_recording();
    ASSERT_TRUE(warm) << warm.error();
    std::this_thread::sleep_for(300ms);
    (void)audio::stop_recording(std::move(*warm));
    if (events_.payloads("voice-input-volume").size() >= 27) break;
  }
  events_.clear();
  record_tone_into("sink44", 44'100, 1);
}

TEST_F(AudioCapture, MissingPreferredDeviceFallsBackToTheDefault) {
  prefs_.inputDeviceName = "USB Microphone That Is Not There";
  auto handle = recorder_.start_recording();
  ASSERT_TRUE(handle) << handle.error();
  auto missing = events_.payloads("audio-input-device-missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].get<std::string>().rfind("Virtual Source vmic", 0), 0u);
  std::this_thread::sleep_for(100ms);
  auto wav = audio::stop_recording(std::move(*handle));
  ASSERT_TRUE(wav);
  EXPECT_GT(wav->size(), 44u);

  events_.clear();
  prefs_.inputDeviceName = missing[0].get<std::string>();
  auto chosen = recorder_.start_recording();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_TRUE(events_.payloads("audio-input-device-missing").empty());
}

TEST_F(AudioCapture, MicrophoneTestSendsLevels) {
  std::atomic<bool> recording_active{false};
  audio::MicrophoneTest test(recorder_, [&] { return recording_active.load(); });
  CommandTable table;
  audio::add_audio_commands(table, devices_, test);
  auto call = [&](const char* name) { return table.find(name)->body(json::Json::object()); };
  ASSERT_EQ(call("microphone_test_start"), json::OrderedJson(nullptr));
  play(speak("测试"));
  EXPECT_EQ(call("microphone_test_stop"), json::OrderedJson(nullptr));
  auto levels = events_.payloads("voice-input-volume");
  ASSERT_FALSE(levels.empty());
  double loudest = 0;
  for (const auto& l : levels) loudest = std::max(loudest, l.get<double>());
  EXPECT_GT(loudest, 0.1);
}

// A private audio server of our own, on its own socket, that the test can stop and start again.
class PrivateServer {
 public:
  explicit PrivateServer(const std::filesystem::path& dir) : dir_(dir) {}
  ~PrivateServer() { stop(); }
  std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }

  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("PULSE_RUNTIME_PATH", (dir_ / "pulse").c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the session's server holds the bus name
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
             "--log-level=error", "-L", "module-native-protocol-unix", "-L",
             "module-null-sink sink_name=private_sink rate=48000 channels=2", "-L",
             "module-virtual-source source_name=private_mic master=private_sink.monitor", nullptr);
      _exit(127);
    }
    if (pid_ < 0) return false;
    const std::string probe = "PULSE_SERVER='" + address() + "' pactl info >/dev/null 2>&1";
    for (int i = 0; i < 100; ++i) {
      if (std::system(probe.c_str()) == 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// The host keeps one connection to the server; when the server goes away and comes back, the
// next query and the next recording connect again instead of failing for good.
TEST(AudioServerRestart, QueriesAndRecordingsReconnect) {
  if (expect_no_server() || !std::getenv("KESTROVA_VMIC_SINK")) GTEST_SKIP() << "needs scripts/desktop-session";
  fakes::TempDir dir;
  PrivateServer server(dir.path());
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  const char* previous = std::getenv("PULSE_SERVER");
  const std::string saved = previous ? previous : "";
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  struct Restore {
    std::string value;
    bool had;
    ~Restore() { had ? setenv("PULSE_SERVER", value.c_str(), 1) : unsetenv("PULSE_SERVER"); }
  } restore{saved, previous != nullptr};

  auto host = platform::make_pulse_audio_host();
  fakes::RecordingEventSink events;
  audio::InputDevices devices(*host, [] { return settings::AudioPreferences{}; });
  audio::Recorder recorder(devices, events);
  auto record = [&] {
    auto handle = recorder.start_recording();
    if (!handle) return std::string("start: ") + handle.error();
    std::this_thread::sleep_for(100ms);
    auto wav = audio::stop_recording(std::move(*handle));
    if (!wav) return std::string("stop: ") + wav.error();
    // A fresh server's first capture may start late, so the samples themselves are not checked.
    return wav->size() >= 44 ? std::string() : std::string("no WAV header");
  };

  ASSERT_EQ(devices.current_input_device_name().value_or("none").rfind("Virtual Source private_mic", 0), 0u);
  ASSERT_EQ(record(), "");

  server.stop();
  EXPECT_EQ(devices.current_input_device_name(), std::nullopt);
  EXPECT_NE(record(), "");

  ASSERT_TRUE(server.start()) << "pulseaudio did not start again";
  EXPECT_EQ(devices.current_input_device_name().value_or("none").rfind("Virtual Source private_mic", 0), 0u);
  EXPECT_EQ(record(), "");
}

// Run with PULSE_SERVER pointing at a socket nobody listens on.
TEST(AudioWithoutServer, FailsQuicklyWithTheErrorTexts) {
  if (!expect_no_server()) GTEST_SKIP() << "needs PULSE_SERVER pointing at no server";
  auto host = platform::make_pulse_audio_host();
  settings::AudioPreferences prefs;
  fakes::RecordingEventSink events;
  audio::InputDevices devices(*host, [&] { return prefs; });
  audio::Recorder recorder(devices, events);

  auto started = std::chrono::steady_clock::now();
  auto list = devices.list_audio_input_devices();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().rfind("failed to list microphone devices: ", 0), 0u) << list.error();
  EXPECT_EQ(devices.current_input_device_name(), std::nullopt);
  auto no_preference = recorder.start_recording();
  ASSERT_FALSE(no_preference);
  EXPECT_EQ(no_preference.error(), "no microphone input device is available");
  prefs.inputDeviceName = "USB Mic";
  auto preferred = recorder.start_recording();
  ASSERT_FALSE(preferred);
  EXPECT_EQ(preferred.error().rfind("failed to list microphone devices: ", 0), 0u) << preferred.error();
  // Not a hang: a refused connection answers at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
