#include "platform/windows/wasapi_audio_host.hpp"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
// The property keys are defined here, not taken from a library.
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/audio_blocks.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

// Upper bound for every wait on the audio service, as for the other audio back ends.
constexpr auto SERVICE_TIMEOUT = std::chrono::seconds(2);
constexpr DWORD SERVICE_TIMEOUT_MS = 2000;
// The capture buffer, in 100 ns units: 200 ms.
constexpr REFERENCE_TIME CAPTURE_BUFFER_HNS = 2'000'000;

std::string hresult_text(HRESULT hr) {
  switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED: return "the audio device is gone";
    case AUDCLNT_E_SERVICE_NOT_RUNNING: return "the audio service is not running";
    case AUDCLNT_E_DEVICE_IN_USE: return "the audio device is in use";
    case AUDCLNT_E_UNSUPPORTED_FORMAT: return "the audio device does not take this format";
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED: return "the audio endpoint cannot be opened";
    case E_NOTFOUND: return "no such audio device";
    default: break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = windows::windows_error_text(static_cast<unsigned long>(hr));
  if (text.rfind("Windows error code", 0) == 0) return std::string("error ") + code;
  return text + " (" + code + ")";
}

std::string timed_out(std::string_view what) {
  return "the audio service did not answer in time (" + std::string(what) + ")";
}

// COM for the calling thread, in the multithreaded apartment.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

struct CoTaskFormat {
  WAVEFORMATEX* p = nullptr;
  ~CoTaskFormat() { CoTaskMemFree(p); }
};

// The host's worker in the multithreaded apartment. Jobs run in order; the queue outlives the
// object while the thread drains it, so the last reference may even be dropped by a job.
class ComThread {
 public:
  ComThread() : queue_(std::make_shared<Queue>()) {
    thread_ = std::thread([q = queue_] {
      ComApartment com;
      std::unique_lock lock(q->mutex);
      for (;;) {
        q->changed.wait(lock, [&] { return q->stop || !q->jobs.empty(); });
        if (q->jobs.empty()) break;
        auto job = std::move(q->jobs.front());
        q->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
      }
    });
    thread_id_ = thread_.get_id();
  }

  ~ComThread() {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->stop = true;
    }
    queue_->changed.notify_all();
    if (std::this_thread::get_id() == thread_id_) thread_.detach();
    else thread_.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->jobs.push_back(std::move(job));
    }
    queue_->changed.notify_all();
  }

  // Runs `job` on the worker and waits for it, at most SERVICE_TIMEOUT. The job must own what it
  // uses: after a time-out it still runs, for nobody.
  template <class T>
  Result<T> call(std::function<Result<T>()> job, std::string_view what) {
    if (std::this_thread::get_id() == thread_id_) return job();
    struct Answer {
      std::mutex mutex;
      std::condition_variable ready;
      std::optional<Result<T>> value;
    };
    auto answer = std::make_shared<Answer>();
    post([answer, job = std::move(job)] {
      auto r = job();
      std::lock_guard lock(answer->mutex);
      answer->value = std::move(r);
      answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    if (!answer->ready.wait_for(lock, SERVICE_TIMEOUT, [&] { return answer->value.has_value(); }))
      return fail(timed_out(what));
    return std::move(*answer->value);
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
  std::thread::id thread_id_;
};

// One endpoint; released on the COM thread.
struct Endpoint {
  Endpoint(IMMDevice* d, std::shared_ptr<ComThread> c) : device(d), com(std::move(c)) {}
  ~Endpoint() {
    if (device) com->post([d = device] { d->Release(); });
  }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  IMMDevice* device;
  std::shared_ptr<ComThread> com;
};

Result<ComPtr<IMMDeviceEnumerator>*> make_enumerator(ComPtr<IMMDeviceEnumerator>& e) {
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(e.out()));
  if (FAILED(hr)) return fail("cannot reach the audio service: " + hresult_text(hr));
  return &e;
}

Result<std::string> friendly_name(IMMDevice* device) {
  ComPtr<IPropertyStore> store;
  HRESULT hr = device->OpenPropertyStore(STGM_READ, store.out());
  if (FAILED(hr)) return fail("cannot read the endpoint's properties: " + hresult_text(hr));
  PROPVARIANT value;
  PropVariantInit(&value);
  hr = store->GetValue(PKEY_Device_FriendlyName, &value);
  Result<std::string> out = fail("the endpoint has no friendly name");
  if (FAILED(hr)) out = fail("cannot read the endpoint's friendly name: " + hresult_text(hr));
  else if (value.vt == VT_LPWSTR && value.pwszVal) out = windows::to_utf8(value.pwszVal);
  PropVariantClear(&value);
  return out;
}

// Opens the endpoint's audio client and reads its shared-mode mix format.
Result<AudioInputConfig> open_client(IMMDevice* device, ComPtr<IAudioClient>& client, CoTaskFormat& format) {
  HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.out()));
  if (FAILED(hr)) return fail("cannot open the endpoint: " + hresult_text(hr));
  hr = client->GetMixFormat(&format.p);
  if (FAILED(hr) || !format.p) return fail("cannot read the endpoint's mix format: " + hresult_text(hr));
  auto sample = wave_sample_format(format.p);
  if (!sample) return fail(sample.error());
  if (format.p->nChannels == 0 || format.p->nSamplesPerSec == 0) return fail("the endpoint's mix format is empty");
  return AudioInputConfig{format.p->nChannels, static_cast<std::uint32_t>(format.p->nSamplesPerSec), *sample};
}

Result<AudioInputConfig> mix_config(IMMDevice* device) {
  ComPtr<IAudioClient> client;
  CoTaskFormat format;
  return open_client(device, client, format);
}

// What a stream's thread and its owner share.
struct StreamState {
  std::mutex mutex;
  std::condition_variable changed;
  bool built = false;
  std::optional<std::string> build_error;
  bool play_asked = false;
  std::optional<Status> played;
  bool closing = false;      // the owner is gone or gave up: stop at the next chance
  bool thread_done = false;  // the stream's thread has released everything
  HANDLE stop_event = nullptr;

  // Held while a callback runs, so that the owner can make sure none runs after it returned.
  std::mutex callback_mutex;
  bool callbacks_closed = false;
  InputDataCallback on_data;
  StreamErrorCallback on_error;

  ~StreamState() {
    if (stop_event) CloseHandle(stop_event);
  }

  void report_error(const std::string& text) {
    std::lock_guard lock(callback_mutex);
    if (callbacks_closed || !on_error) return;
    try {
      on_error(text);
    } catch (...) {
    }
  }
};

// Reads the capture client until the stop event, handing the data callback whole blocks.
template <class T>
void pump(StreamState& state, IAudioCaptureClient* capture, HANDLE ready, const AudioInputConfig& config, T silence) {
  FrameBlocks<T> blocks(capture_block_frames(config.sample_rate), config.channels);
  auto deliver = [&state](std::span<const T> block) {
    std::lock_guard lock(state.callback_mutex);
    if (state.callbacks_closed || !state.on_data) return;
    try {
      state.on_data(InputBuffer(block));
    } catch (...) {
      // Nothing may unwind into the audio thread's loop.
    }
  };
  const HANDLE waits[2] = {state.stop_event, ready};
  bool failed = false, stalled = false;
  for (;;) {
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, SERVICE_TIMEOUT_MS);
    if (woke == WAIT_OBJECT_0) break;
    if (failed) continue;
    bool got = false;
    for (;;) {
      UINT32 packet = 0;
      HRESULT hr = capture->GetNextPacketSize(&packet);
      if (SUCCEEDED(hr) && packet == 0) break;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (SUCCEEDED(hr)) hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) {
        failed = true;
        state.report_error("lost the audio device: " + hresult_text(hr));
        break;
      }
      if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
      const std::size_t count = static_cast<std::size_t>(frames) * config.channels;
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) blocks.push_repeated(count, silence, deliver);
      else blocks.push(std::span<const T>(reinterpret_cast<const T*>(data), count), deliver);
      capture->ReleaseBuffer(frames);
      got = got || frames > 0;
    }
    if (woke == WAIT_TIMEOUT && !got && !failed && !stalled) {
      stalled = true;
      state.report_error("the audio device delivered nothing for two seconds");
    }
    if (got) stalled = false;
  }
  blocks.flush(deliver);
}

// The stream thread: opens the endpoint's audio client in the mix format, waits for play, pumps
// until stopped, and releases everything itself.
void run_stream(std::shared_ptr<StreamState> state, std::shared_ptr<Endpoint> endpoint, AudioInputConfig config) {
  ComApartment com;
  ComPtr<IAudioClient> client;
  ComPtr<IAudioCaptureClient> capture;
  HANDLE ready = nullptr;
  auto build = [&]() -> Status {
    CoTaskFormat format;
    auto mix = open_client(endpoint->device, client, format);
    if (!mix) return fail(mix.error());
    if (mix->format != config.format || mix->channels != config.channels || mix->sample_rate != config.sample_rate)
      return fail("the requested format is not the endpoint's mix format");
    // The engine signals every period (10 ms); the buffer holds more, so that a thread woken
    // late loses nothing.
    HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, CAPTURE_BUFFER_HNS, 0,
                            format.p, nullptr);
    if (FAILED(hr)) return fail("cannot set up the capture stream: " + hresult_text(hr));
    ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!ready) return fail("cannot create the capture event: " + windows::windows_error_text(GetLastError()));
    hr = client->SetEventHandle(ready);
    if (FAILED(hr)) return fail("cannot set the capture event: " + hresult_text(hr));
    hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.out()));
    if (FAILED(hr)) return fail("cannot open the capture client: " + hresult_text(hr));
    return {};
  };
  Status built = FAILED(com.result()) && com.result() != RPC_E_CHANGED_MODE
                     ? fail("cannot start COM: " + hresult_text(com.result()))
                     : build();

  std::unique_lock lock(state->mutex);
  state->built = true;
  if (!built) state->build_error = built.error();
  state->changed.notify_all();
  if (built) {
    state->changed.wait(lock, [&] { return state->play_asked || state->closing; });
    if (!state->closing) {
      lock.unlock();
      HRESULT hr = client->Start();
      lock.lock();
      state->played = SUCCEEDED(hr) ? Status{} : fail(hresult_text(hr));
      state->changed.notify_all();
      if (SUCCEEDED(hr)) {
        lock.unlock();
        if (config.format == SampleFormat::F32) pump<float>(*state, capture.p, ready, config, 0.0f);
        else if (config.format == SampleFormat::U16) pump<std::uint16_t>(*state, capture.p, ready, config, 32768);
        else pump<std::int16_t>(*state, capture.p, ready, config, 0);
        client->Stop();
        lock.lock();
      }
    }
  }
  lock.unlock();
  capture.reset();
  client.reset();
  if (ready) CloseHandle(ready);
}

class WasapiInputStream final : public AudioInputStream {
 public:
  WasapiInputStream(std::shared_ptr<StreamState> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}

  ~WasapiInputStream() override {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->changed.notify_all();
    SetEvent(state_->stop_event);
    // A thread stuck in the audio service (or still opening the stream) is left behind, with its
    // callbacks closed first.
    const bool ended = state_->built &&
                       state_->changed.wait_for(lock, SERVICE_TIMEOUT, [&] { return state_->thread_done; });
    lock.unlock();
    if (ended) {
      thread_.join();
      return;
    }
    std::lock_guard callbacks(state_->callback_mutex);
    state_->callbacks_closed = true;
    thread_.detach();
  }

  Status play() override {
    std::unique_lock lock(state_->mutex);
    if (state_->played) return fail("the stream was already started");
    state_->play_asked = true;
    state_->changed.notify_all();
    if (!state_->changed.wait_for(lock, SERVICE_TIMEOUT, [&] { return state_->played.has_value(); }))
      return fail(timed_out("start the stream"));
    return *state_->played;
  }

 private:
  std::shared_ptr<StreamState> state_;
  std::thread thread_;
};

class WasapiDevice final : public AudioDevice {
 public:
  explicit WasapiDevice(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

  Result<std::string> name() const override {
    return endpoint_->com->call<std::string>([e = endpoint_] { return friendly_name(e->device); },
                                             "read the endpoint's name");
  }

  Result<AudioInputConfig> default_input_config() const override {
    return endpoint_->com->call<AudioInputConfig>([e = endpoint_] { return mix_config(e->device); },
                                                  "read the endpoint's format");
  }

  Result<std::unique_ptr<AudioInputStream>> build_input_stream(const AudioInputConfig& config,
                                                              InputDataCallback on_data,
                                                              StreamErrorCallback on_error) override {
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16 &&
        config.format != SampleFormat::U16)
      return fail("sample format " + std::string(sample_format_name(config.format)) + " is not supported");
    auto state = std::make_shared<StreamState>();
    state->on_data = std::move(on_data);
    state->on_error = std::move(on_error);
    state->stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state->stop_event) return fail("cannot create the stop event: " + windows::windows_error_text(GetLastError()));

    std::thread thread;
    try {
      thread = std::thread([state, endpoint = endpoint_, config] {
        run_stream(state, endpoint, config);
        std::lock_guard lock(state->mutex);
        state->thread_done = true;
        state->changed.notify_all();
      });
    } catch (const std::system_error& e) {
      return fail(std::string("cannot start the capture thread: ") + e.what());
    }
    auto stream = std::make_unique<WasapiInputStream>(state, std::move(thread));
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, SERVICE_TIMEOUT, [&] { return state->built; })) {
      lock.unlock();
      stream.reset();
      return fail(timed_out("open the stream"));
    }
    if (state->build_error) {
      std::string error = *state->build_error;
      lock.unlock();
      stream.reset();
      return fail(std::move(error));
    }
    lock.unlock();
    return std::unique_ptr<AudioInputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Endpoint> endpoint_;
};

class WasapiAudioHost final : public AudioHost {
 public:
  std::unique_ptr<AudioDevice> default_input_device() override {
    auto found = com_->call<std::shared_ptr<Endpoint>>(
        [com = com_]() -> Result<std::shared_ptr<Endpoint>> {
          ComPtr<IMMDeviceEnumerator> e;
          if (auto made = make_enumerator(e); !made) return fail(made.error());
          IMMDevice* device = nullptr;
          HRESULT hr = e->GetDefaultAudioEndpoint(eCapture, eConsole, &device);
          if (FAILED(hr) || !device) return fail("no default capture endpoint: " + hresult_text(hr));
          return std::make_shared<Endpoint>(device, com);
        },
        "find the default capture endpoint");
    if (!found) return nullptr;
    return std::make_unique<WasapiDevice>(std::move(*found));
  }

  Result<std::vector<std::unique_ptr<AudioDevice>>> input_devices() override {
    using Endpoints = std::vector<std::shared_ptr<Endpoint>>;
    auto found = com_->call<Endpoints>(
        [com = com_]() -> Result<Endpoints> {
          ComPtr<IMMDeviceEnumerator> e;
          if (auto made = make_enumerator(e); !made) return fail(made.error());
          ComPtr<IMMDeviceCollection> collection;
          HRESULT hr = e->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.out());
          if (FAILED(hr)) return fail("cannot list the capture endpoints: " + hresult_text(hr));
          UINT count = 0;
          hr = collection->GetCount(&count);
          if (FAILED(hr)) return fail("cannot count the capture endpoints: " + hresult_text(hr));
          Endpoints out;
          for (UINT i = 0; i < count; ++i) {
            IMMDevice* device = nullptr;
            hr = collection->Item(i, &device);
            if (FAILED(hr) || !device) return fail("cannot read a capture endpoint: " + hresult_text(hr));
            out.push_back(std::make_shared<Endpoint>(device, com));
          }
          return out;
        },
        "list the capture endpoints");
    if (!found) return fail(found.error());
    std::vector<std::unique_ptr<AudioDevice>> devices;
    for (auto& endpoint : *found) devices.push_back(std::make_unique<WasapiDevice>(std::move(endpoint)));
    return devices;
  }

 private:
  std::shared_ptr<ComThread> com_ = std::make_shared<ComThread>();
};

}  // namespace

Result<SampleFormat> wave_sample_format(const void* format) {
  const auto* f = static_cast<const WAVEFORMATEX*>(format);
  if (!f) return fail("no wave format");
  unsigned tag = f->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    if (f->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
      return fail("the extensible wave format is cut short");
    // Subformats of wave tags are the tag followed by one fixed GUID tail.
    const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat;
    static constexpr unsigned char tail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    if (sub.Data2 != 0x0000 || sub.Data3 != 0x0010 || std::memcmp(sub.Data4, tail, 8) != 0)
      return fail("the wave subformat is not PCM or floating point");
    tag = sub.Data1;
  }
  const unsigned bits = f->wBitsPerSample;
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    if (bits == 32) return SampleFormat::F32;
    if (bits == 64) return SampleFormat::F64;
  } else if (tag == WAVE_FORMAT_PCM) {
    switch (bits) {
      case 8: return SampleFormat::U8;
      case 16: return SampleFormat::I16;
      case 24: return SampleFormat::I24;
      case 32: return SampleFormat::I32;
      case 64: return SampleFormat::I64;
      default: break;
    }
  } else {
    return fail("the wave format " + std::to_string(tag) + " is not PCM or floating point");
  }
  return fail("samples of " + std::to_string(bits) + " bits are not supported");
}

std::unique_ptr<AudioHost> make_wasapi_audio_host() { return std::make_unique<WasapiAudioHost>(); }

}  // namespace kestrova::platform
