#pragma once
// An audio host with scripted devices. Buffers are delivered by the test through deliver(), on the
// test's thread, to every stream that plays.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.hpp"

namespace kestrova::fakes {

struct FakeAudioDevice {
  std::optional<std::string> name;  // none: the name cannot be read
  platform::AudioInputConfig config{2, 48'000, platform::SampleFormat::F32};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::chrono::milliseconds play_delay{0};
  bool play_throws = false;
};

class FakeAudioHost final : public platform::AudioHost {
 public:
  std::vector<FakeAudioDevice> devices;
  std::optional<std::size_t> default_index;  // none: no default device
  std::optional<std::string> list_error;

  std::unique_ptr<platform::AudioDevice> default_input_device() override {
    std::lock_guard lock(state_->mutex);
    ++state_->default_queries;
    if (!default_index || *default_index >= devices.size()) return nullptr;
    return std::make_unique<Device>(state_, devices[*default_index], *default_index);
  }

  Result<std::vector<std::unique_ptr<platform::AudioDevice>>> input_devices() override {
    std::lock_guard lock(state_->mutex);
    ++state_->enumerations;
    if (list_error) return fail(*list_error);
    std::vector<std::unique_ptr<platform::AudioDevice>> out;
    for (std::size_t i = 0; i < devices.size(); ++i) out.push_back(std::make_unique<Device>(state_, devices[i], i));
    return out;
  }

  // Hands one buffer to every playing stream; answers how many received it.
  int deliver(const platform::InputBuffer& buffer) {
    std::lock_guard lock(state_->mutex);
    int n = 0;
    for (Stream* s : state_->streams)
      if (s->playing) {
        s->on_data(buffer);
        ++n;
      }
    return n;
  }
  int deliver(const std::vector<float>& samples) { return deliver(platform::InputBuffer(std::span<const float>(samples))); }

  // Waits until `n` streams play (a capture thread starts them); false after `timeout`.
  bool wait_for_playing(int n, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (playing_streams() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  int playing_streams() const {
    std::lock_guard lock(state_->mutex);
    int n = 0;
    for (Stream* s : state_->streams) n += s->playing ? 1 : 0;
    return n;
  }
  int live_streams() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->streams.size());
  }
  int enumerations() const {
    std::lock_guard lock(state_->mutex);
    return state_->enumerations;
  }
  // Index of the device the last stream was built on.
  std::optional<std::size_t> last_stream_device() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_stream_device;
  }

 private:
  struct Stream;
  struct State {
    std::recursive_mutex mutex;
    std::vector<Stream*> streams;
    int enumerations = 0;
    int default_queries = 0;
    std::optional<std::size_t> last_stream_device;
  };

  struct Stream final : platform::AudioInputStream {
    Stream(std::shared_ptr<State> state, FakeAudioDevice spec, platform::InputDataCallback data)
        : state(std::move(state)), spec(std::move(spec)), on_data(std::move(data)) {}
    ~Stream() override {
      std::lock_guard lock(state->mutex);
      std::erase(state->streams, this);
    }
    Status play() override {
      std::this_thread::sleep_for(spec.play_delay);
      if (spec.play_throws) throw std::runtime_error("play failed abnormally");
      if (spec.play_error) return fail(*spec.play_error);
      std::lock_guard lock(state->mutex);
      playing = true;
      return {};
    }
    std::shared_ptr<State> state;
    FakeAudioDevice spec;
    platform::InputDataCallback on_data;
    bool playing = false;
  };

  struct Device final : platform::AudioDevice {
    Device(std::shared_ptr<State> state, FakeAudioDevice spec, std::size_t index)
        : state(std::move(state)), spec(std::move(spec)), index(index) {}
    Result<std::string> name() const override {
      if (!spec.name) return fail("name unavailable");
      return *spec.name;
    }
    Result<platform::AudioInputConfig> default_input_config() const override {
      if (spec.config_error) return fail(*spec.config_error);
      return spec.config;
    }
    Result<std::unique_ptr<platform::AudioInputStream>> build_input_stream(const platform::AudioInputConfig&,
                                                                          platform::InputDataCallback on_data,
                                                                          platform::StreamErrorCallback) override {
      if (spec.build_error) return fail(*spec.build_error);
      auto stream = std::make_unique<Stream>(state, spec, std::move(on_data));
      std::lock_guard lock(state->mutex);
      state->streams.push_back(stream.get());
      state->last_stream_device = index;
      return std::unique_ptr<platform::AudioInputStream>(std::move(stream));
    }
    std::shared_ptr<State> state;
    FakeAudioDevice spec;
    std::size_t index;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kestrova::fakes
