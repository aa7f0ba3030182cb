#include "platform/linux/pulse_audio_host.hpp"

#include "platform/audio_blocks.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::platform {

namespace {

// Upper bound for connecting and for each request, so a stuck server never hangs a caller.
constexpr pa_usec_t REQUEST_TIMEOUT_USEC = 2'000'000;
// The server's fragment for a record stream: it hands data over about every 10 ms, in pieces of
// any size (a few frames among whole fragments when other streams play); the stream gathers them
// into blocks before the data callback sees them.
constexpr pa_usec_t FRAGMENT_USEC = 10'000;

std::string error_text(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// One connection to the server with its own event thread. Every member except the constructor,
// open() and the destructor expects the loop to be locked.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ~Connection() {
    if (loop_) {
      if (ctx_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_threaded_mainloop_unlock(loop_);
      }
      pa_threaded_mainloop_stop(loop_);
      if (ctx_) pa_context_unref(ctx_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  Status open() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("cannot create the audio event loop");
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kestrova");
    if (!ctx_) return fail("cannot create the audio server context");
    pa_context_set_state_callback(ctx_, &Connection::on_change, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail("cannot connect to the audio server: " + error_text(ctx_));
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("cannot start the audio event loop");
    Locked lock(loop_);
    const bool settled = wait_until([this] {
      auto s = pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled) return fail("the audio server did not answer in time");
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY)
      return fail("cannot connect to the audio server: " + error_text(ctx_));
    return {};
  }

  // Runs a request started by `start` and waits for its end; false on failure or time-out.
  template <class Start>
  Status request(Start start, const char* what) {
    pa_operation* op = start();
    if (!op) return fail(std::string("cannot ") + what + ": " + error_text(ctx_));
    pa_operation_set_state_callback(op, &Connection::on_operation, this);
    const bool done = wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done) return fail(std::string("the audio server did not answer in time (") + what + ")");
    if (!context_good()) return fail("lost the audio server: " + error_text(ctx_));
    return {};
  }

  // Waits, with the loop locked, until `ready` holds; false after the request time-out.
  bool wait_until(const std::function<bool()>& ready) {
    bool expired = false;
    struct Wake {
      pa_threaded_mainloop* loop;
      bool* expired;
    } wake{loop_, &expired};
    const pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* timer = pa_context_rttime_new(
        ctx_, pa_rtclock_now() + REQUEST_TIMEOUT_USEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* w = static_cast<Wake*>(data);
          *w->expired = true;
          pa_threaded_mainloop_signal(w->loop, 0);
        },
        &wake);
    bool ok = true;
    while (!ready()) {
      if (expired || !timer) {
        ok = ready();
        break;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer) api->time_free(timer);
    return ok;
  }

  bool context_good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return ctx_; }

  struct Locked {
    explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    pa_threaded_mainloop* loop;
  };

 private:
  static void on_change(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }
  static void on_operation(pa_operation*, void* self) { static_cast<Connection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

// The host's one connection, shared by its queries and streams: connecting costs a thread and
// a handshake with the server, which every device query and recording start would otherwise pay.
// A connection the server dropped is replaced on the next use; streams keep the one they began on.
class SharedConnection {
 public:
  Result<std::shared_ptr<Connection>> get() {
    std::lock_guard lock(mutex_);
    if (current_) {
      Connection::Locked locked(current_->loop());
      if (current_->context_good()) return current_;
    }
    auto c = std::make_shared<Connection>();
    if (auto opened = c->open(); !opened) return fail(opened.error());
    current_ = c;
    return c;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Connection> current_;
};

struct SourceInfo {
  std::string id;  // the server's name of the source
  std::optional<std::string> description;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  bool monitor = false;
};

SourceInfo source_info(const pa_source_info& i) {
  SourceInfo s;
  s.id = i.name ? i.name : "";
  if (i.description) s.description = i.description;
  s.rate = i.sample_spec.rate;
  s.channels = i.sample_spec.channels;
  s.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
  return s;
}

class PulseInputStream final : public AudioInputStream {
 public:
  PulseInputStream(std::shared_ptr<Connection> connection, pa_sample_format_t format, InputDataCallback on_data,
                   StreamErrorCallback on_error)
      : connection_(std::move(connection)),
        format_(format),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    if (stream_) {
      Connection::Locked lock(connection_->loop());
      // What the server already handed over, the last short block included, still counts.
      if (ready_ && pa_stream_get_state(stream_) == PA_STREAM_READY) on_read(stream_, 0, this);
      flush();
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    // With the callbacks cleared under the loop lock, no callback of this stream runs any more.
    connection_.reset();
  }

  Status connect(const std::string& source, const AudioInputConfig& config) {
    const std::size_t frames = capture_block_frames(config.sample_rate);
    if (format_ == PA_SAMPLE_S16NE) s16_.emplace(frames, config.channels);
    else f32_.emplace(frames, config.channels);
    Connection::Locked lock(connection_->loop());
    pa_sample_spec spec{format_, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return fail("invalid sample format");
    stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, nullptr);
    if (!stream_) return fail(error_text(connection_->context()));
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
      return fail(error_text(connection_->context()));
    const bool settled = connection_->wait_until([this] {
      auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) return fail("the audio server did not answer in time");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(error_text(connection_->context()));
    ready_ = true;
    return {};
  }

  Status play() override {
    Connection::Locked lock(connection_->loop());
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return fail("the stream is not connected");
    int success = 0;
    struct Done {
      Connection* connection;
      int* success;
    } done{connection_.get(), &success};
    auto played = connection_->request(
        [&] {
          return pa_stream_cork(
              stream_, 0,
              [](pa_stream*, int ok, void* data) {
                auto* d = static_cast<Done*>(data);
                *d->success = ok;
                d->connection->signal();
              },
              &done);
        },
        "start the stream");
    if (!played) return played;
    if (!success) return fail(error_text(connection_->context()));
    return {};
  }

 private:
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    if (me->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
      me->report_error(error_text(me->connection_->context()));
    me->connection_->signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        me->report_error(error_text(me->connection_->context()));
        return;
      }
      if (bytes == 0) return;
      me->gather(data, bytes);
      pa_stream_drop(s);
    }
  }

  // No data with a size is a hole in the stream: time that passed without capture, kept as
  // silence so that the recording keeps its length.
  void gather(const void* data, std::size_t bytes) {
    try {
      if (s16_) {
        auto deliver = [this](std::span<const std::int16_t> block) { on_data_(block); };
        if (data) s16_->push(std::span(static_cast<const std::int16_t*>(data), bytes / 2), deliver);
        else s16_->push_repeated(bytes / 2, 0, deliver);
      } else if (f32_) {
        auto deliver = [this](std::span<const float> block) { on_data_(block); };
        if (data) f32_->push(std::span(static_cast<const float*>(data), bytes / 4), deliver);
        else f32_->push_repeated(bytes / 4, 0.0f, deliver);
      }
    } catch (...) {
      // Nothing may unwind through the C library.
    }
  }

  void flush() {
    try {
      if (s16_) s16_->flush([this](std::span<const std::int16_t> block) { on_data_(block); });
      if (f32_) f32_->flush([this](std::span<const float> block) { on_data_(block); });
    } catch (...) {
    }
  }

  void report_error(const std::string& description) {
    try {
      if (on_error_) on_error_(description);
    } catch (...) {
    }
  }

  std::shared_ptr<Connection> connection_;
  pa_sample_format_t format_;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  // Read callback only, once connected.
  std::optional<FrameBlocks<float>> f32_;
  std::optional<FrameBlocks<std::int16_t>> s16_;
};

class PulseSource final : public AudioDevice {
 public:
  PulseSource(SourceInfo info, std::shared_ptr<SharedConnection> connections)
      : info_(std::move(info)), connections_(std::move(connections)) {}

  Result<std::string> name() const override {
    if (!info_.description) return fail("the source has no description");
    return *info_.description;
  }

  Result<AudioInputConfig> default_input_config() const override {
    if (info_.channels == 0 || info_.rate == 0) return fail("the source reports no sample format");
    return AudioInputConfig{info_.channels, info_.rate, SampleFormat::F32};
  }

  Result<std::unique_ptr<AudioInputStream>> build_input_stream(const AudioInputConfig& config,
                                                              InputDataCallback on_data,
                                                              StreamErrorCallback on_error) override {
    pa_sample_format_t format;
    switch (config.format) {
      case SampleFormat::F32: format = PA_SAMPLE_FLOAT32NE; break;
      case SampleFormat::I16: format = PA_SAMPLE_S16NE; break;
      default: return fail("sample format " + std::string(sample_format_name(config.format)) + " is not supported");
    }
    auto connection = connections_->get();
    if (!connection) return fail(connection.error());
    auto stream =
        std::make_unique<PulseInputStream>(std::move(*connection), format, std::move(on_data), std::move(on_error));
    if (auto connected = stream->connect(info_.id, config); !connected) return fail(connected.error());
    return std::unique_ptr<AudioInputStream>(std::move(stream));
  }

 private:
  SourceInfo info_;
  std::shared_ptr<SharedConnection> connections_;
};

// The server's default source, when it is a capture source.
Result<std::optional<SourceInfo>> default_source(Connection& c) {
  std::string name;
  auto got = c.request(
      [&] {
        return pa_context_get_server_info(
            c.context(),
            [](pa_context*, const pa_server_info* i, void* data) {
              if (i && i->default_source_name) *static_cast<std::string*>(data) = i->default_source_name;
            },
            &name);
      },
      "read the server information");
  if (!got) return fail(got.error());
  if (name.empty()) return std::optional<SourceInfo>();
  std::optional<SourceInfo> source;
  got = c.request(
      [&] {
        return pa_context_get_source_info_by_name(
            c.context(), name.c_str(),
            [](pa_context*, const pa_source_info* i, int eol, void* data) {
              if (!eol && i) *static_cast<std::optional<SourceInfo>*>(data) = source_info(*i);
            },
            &source);
      },
      "read the default source");
  if (!got) return fail(got.error());
  if (source && source->monitor) source.reset();
  return source;
}

class PulseAudioHost final : public AudioHost {
 public:
  std::unique_ptr<AudioDevice> default_input_device() override {
    auto c = connections_->get();
    if (!c) return nullptr;
    Connection::Locked lock((*c)->loop());
    auto source = default_source(**c);
    if (!source || !*source) return nullptr;
    return std::make_unique<PulseSource>(std::move(**source), connections_);
  }

  Result<std::vector<std::unique_ptr<AudioDevice>>> input_devices() override {
    auto c = connections_->get();
    if (!c) return fail(c.error());
    Connection::Locked lock((*c)->loop());
    std::vector<SourceInfo> sources;
    auto got = (*c)->request(
        [&] {
          return pa_context_get_source_info_list(
              (*c)->context(),
              [](pa_context*, const pa_source_info* i, int eol, void* data) {
                if (!eol && i) static_cast<std::vector<SourceInfo>*>(data)->push_back(source_info(*i));
              },
              &sources);
        },
        "list the sources");
    if (!got) return fail(got.error());
    std::vector<std::unique_ptr<AudioDevice>> devices;
    for (auto& s : sources)
      if (!s.monitor) devices.push_back(std::make_unique<PulseSource>(std::move(s), connections_));
    return devices;
  }

 private:
  std::shared_ptr<SharedConnection> connections_ = std::make_shared<SharedConnection>();
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host() { return std::make_unique<PulseAudioHost>(); }

}  // namespace kestrova::platform
