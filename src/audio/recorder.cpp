#include "audio/recorder.hpp"

#include <condition_variable>
#include <optional>
#include <string>
#include <system_error>

namespace kestrova::audio {

// The start-up channel (capture thread -> starter) and the stop channel (handle -> capture
// thread) of one recording.
struct CaptureControl {
  std::mutex mutex;
  std::condition_variable changed;
  bool reported = false;                     // a start-up report arrived
  std::optional<std::string> startup_error;  // the report, when it was an error
  bool ended = false;                        // the capture thread is done
  bool stop = false;                         // stop signal sent, or the handle is gone
};

namespace {
void signal_stop(CaptureControl& c) {
  {
    std::lock_guard lock(c.mutex);
    c.stop = true;
  }
  c.changed.notify_all();
}

template <class T>
std::vector<float> to_float(std::span<const T> in, float offset) {
  std::vector<float> out;
  out.reserve(in.size());
  for (T x : in) out.push_back((static_cast<float>(x) - offset) * (1.0f / 32768.0f));
  return out;
}
}  // namespace

RecorderHandle::RecorderHandle(Recorder* owner, std::shared_ptr<CaptureControl> control,
                               std::shared_ptr<SampleStore> samples, std::thread thread)
    : owner_(owner), control_(std::move(control)), samples_(std::move(samples)), thread_(std::move(thread)) {}

RecorderHandle::RecorderHandle(RecorderHandle&& other) noexcept
    : owner_(other.owner_),
      control_(std::move(other.control_)),
      samples_(std::move(other.samples_)),
      thread_(std::move(other.thread_)) {}

RecorderHandle& RecorderHandle::operator=(RecorderHandle&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    control_ = std::move(other.control_);
    samples_ = std::move(other.samples_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

RecorderHandle::~RecorderHandle() { release(); }

void RecorderHandle::release() {
  if (control_) signal_stop(*control_);
  if (thread_.joinable()) owner_->adopt(std::move(thread_), control_);
  control_.reset();
  samples_.reset();
}

Recorder::Recorder(const InputDevices& devices, EventSink& events, std::chrono::milliseconds startup_timeout)
    : devices_(devices), events_(events), startup_timeout_(startup_timeout) {}

Recorder::~Recorder() {
  std::lock_guard lock(orphans_mutex_);
  for (auto& [thread, control] : orphans_) thread.join();
}

void Recorder::adopt(std::thread thread, std::shared_ptr<CaptureControl> control) {
  std::lock_guard lock(orphans_mutex_);
  std::erase_if(orphans_, [](auto& orphan) {
    std::lock_guard l(orphan.second->mutex);
    if (!orphan.second->ended) return false;
    orphan.first.join();
    return true;
  });
  orphans_.emplace_back(std::move(thread), std::move(control));
}

Result<RecorderHandle> Recorder::start_recording() {
  auto control = std::make_shared<CaptureControl>();
  auto samples = std::make_shared<SampleStore>();
  std::thread thread;
  try {
    thread = std::thread([this, control, samples] {
      std::optional<Status> outcome;
      try {
        outcome = run_capture_thread(*control, samples);
      } catch (...) {
        // An abnormal end sends no report: the starter sees the channel closed.
      }
      {
        std::lock_guard lock(control->mutex);
        if (outcome && !*outcome && !control->reported) {
          control->reported = true;
          control->startup_error = outcome->error();
        }
        control->ended = true;
      }
      control->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail(std::string("failed to start microphone thread: ") + e.what());
  }

  std::unique_lock lock(control->mutex);
  control->changed.wait_for(lock, startup_timeout_, [&] { return control->reported || control->ended; });
  if (control->reported && !control->startup_error) {
    lock.unlock();
    return RecorderHandle(this, std::move(control), std::move(samples), std::move(thread));
  }
  if (control->reported) {
    std::string error = *control->startup_error;
    lock.unlock();
    thread.join();
    return fail(std::move(error));
  }
  // No report in time, or the thread ended without one: give up on it; a late start finds the
  // stop channel closed and ends by itself.
  control->stop = true;
  lock.unlock();
  control->changed.notify_all();
  adopt(std::move(thread), std::move(control));
  return fail("microphone startup timed out");
}

Status Recorder::run_capture_thread(CaptureControl& control, const std::shared_ptr<SampleStore>& samples) {
  auto selected = devices_.select_stored_input_device();
  if (!selected) return fail(selected.error());
  if (selected->fallback) events_.emit("audio-input-device-missing", json::OrderedJson(selected->name));

  auto config = selected->device->default_input_config();
  if (!config) return fail("failed to read microphone config: " + config.error());
  using platform::SampleFormat;
  if (config->format != SampleFormat::I16 && config->format != SampleFormat::U16 &&
      config->format != SampleFormat::F32)
    return fail("unsupported microphone sample format: " + std::string(platform::sample_format_name(config->format)));

  const std::uint16_t channels = config->channels;
  const std::uint32_t rate = config->sample_rate;
  EventSink& events = events_;
  auto on_data = [&events, samples, channels, rate](const platform::InputBuffer& buffer) {
    struct Visitor {
      EventSink& events;
      SampleStore& samples;
      std::uint16_t channels;
      std::uint32_t rate;
      void operator()(std::span<const float> b) const { handle_input_samples(events, samples, b, channels, rate); }
      void operator()(std::span<const std::int16_t> b) const { (*this)(std::span<const float>(to_float(b, 0.0f))); }
      void operator()(std::span<const std::uint16_t> b) const {
        (*this)(std::span<const float>(to_float(b, 32768.0f)));
      }
    };
    std::visit(Visitor{events, *samples, channels, rate}, buffer);
  };
  // The stream's errors would only be logged, and no log sink is installed: nothing to do.
  auto on_error = [](const std::string&) {};

  auto stream = selected->device->build_input_stream(*config, on_data, on_error);
  if (!stream) return fail("failed to start microphone: " + stream.error());
  if (auto played = (*stream)->play(); !played) {
    stream->reset();
    return fail("failed to begin recording: " + played.error());
  }

  std::unique_lock lock(control.mutex);
  control.reported = true;
  lock.unlock();
  control.changed.notify_all();

  lock.lock();
  control.changed.wait(lock, [&] { return control.stop; });
  lock.unlock();
  stream->reset();
  selected->device.reset();
  return {};
}

Result<WavBuffer> stop_recording(RecorderHandle handle) {
  if (handle.control_) signal_stop(*handle.control_);
  if (handle.thread_.joinable()) handle.thread_.join();
  handle.control_.reset();
  if (!handle.samples_) return fail("failed to read audio buffer");
  return handle.samples_->to_wav();
}

}  // namespace kestrova::audio
