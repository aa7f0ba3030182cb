#include "voice/voice_session.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrova::voice {

namespace {
VoiceInputStatus make_status(VoicePhase phase, std::string_view message) {
  VoiceInputStatus s;
  s.phase = phase;
  s.message = std::string(message);
  return s;
}

bool is_rest_or_final(VoicePhase p) {
  return p == VoicePhase::Idle || p == VoicePhase::Copied || p == VoicePhase::Pasted || p == VoicePhase::Failed;
}

}  // namespace

// Clears a flag on every way out of a scope.
class VoiceSession::FlagGuard {
 public:
  explicit FlagGuard(std::atomic<bool>& flag) : flag_(&flag) {}
  ~FlagGuard() { release(); }
  void release() {
    if (flag_) flag_->store(false);
    flag_ = nullptr;
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  std::atomic<bool>* flag_;
};

VoiceSession::VoiceSession(Runtime& runtime, readiness::Readiness& readiness, settings::ApiKeys& keys,
                           const settings::SettingsCommands& settings, VoiceDeps deps)
    : runtime_(runtime), readiness_(readiness), keys_(keys), settings_(settings), deps_(std::move(deps)) {}

// A recording opened at the hotkey's key-down, handed over once its start has finished.
struct VoiceSession::EarlyRecording {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;     // the start has finished, with or without a recording
  bool dropped = false;  // nobody will take it: a late recording is ended at once
  std::unique_ptr<Recording> recording;
  std::function<void()> cancel_limit;  // ends the wait for a release that never came
};

VoiceSession::~VoiceSession() {
  // A start still running uses this session: wait for it (the recorder bounds the wait), then
  // drop what it opened.
  (void)take_early_recording();
}

void VoiceSession::set_recording_active_listener(std::function<void(bool)> listener) {
  std::lock_guard lock(listener_mutex_);
  recording_listener_ = std::move(listener);
}

void VoiceSession::set_recording_active(bool active) {
  if (recording_active_.exchange(active) == active) return;
  std::function<void(bool)> listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = recording_listener_;
  }
  if (listener) listener(active);
}

Result<std::string> VoiceSession::start_refusal() {
  auto status = keys_.get_secret_status(settings::ASR_API_KEY);
  if (!status) return fail(status.error());
  if (!status->exists) return std::string("请先填写 Qwen API Key");
  using readiness::ApiKeyState;
  const auto key_state = readiness_.api_key_state();
  if (key_state == ApiKeyState::Invalid) return std::string("Qwen API Key 无效，请重新填写");
  if (key_state == ApiKeyState::Unverified) return std::string(KEY_CHECK_FAILED_REFUSAL);
  if (key_state == ApiKeyState::Valid) {
    if (!readiness_.current_input_device_name()) {
      readiness_.microphone_missing();
      return std::string("没有可用麦克风");
    }
    if (readiness_.voice_health_state() != readiness::VoiceHealthState::Good) return std::string("请测试麦克风");
    return std::string();
  }
  return std::string("请先完成 API Key 检测");
}

void VoiceSession::prepare_voice_input() {
  if (!deps_.start_recording || recording_active_.load()) return;
  // Only where a start would be allowed, judged without side effects; the release checks fully.
  if (!readiness_.ready()) return;
  auto early = std::make_shared<EarlyRecording>();
  {
    std::lock_guard lock(mutex_);
    if (!is_rest_or_final(status_.phase)) return;
    // One whose release never came and that the bound has dropped gives way.
    if (early_) {
      std::lock_guard early_lock(early_->mutex);
      if (!early_->dropped) return;
    }
    early_ = early;
  }
  auto cancel = runtime_.run_after_cancellable(early_limit_, [weak = std::weak_ptr<EarlyRecording>(early)] {
    if (auto e = weak.lock()) discard(*e);
  });
  {
    std::lock_guard lock(early->mutex);
    early->cancel_limit = std::move(cancel);
  }
  (void)runtime_.spawn_blocking([this, early] {
    std::unique_ptr<Recording> recording;
    try {
      if (auto r = deps_.start_recording()) recording = std::move(*r);
    } catch (...) {
      // The release's start tries again and reports.
    }
    std::unique_lock lock(early->mutex);
    early->done = true;
    if (!early->dropped) early->recording = std::move(recording);
    // Nothing opened, nothing to bound.
    if (!early->recording && early->cancel_limit) early->cancel_limit();
    lock.unlock();
    early->finished.notify_all();
  });
}

std::shared_ptr<VoiceSession::EarlyRecording> VoiceSession::detach_early_recording() {
  std::lock_guard lock(mutex_);
  return std::move(early_);
}

std::unique_ptr<Recording> VoiceSession::take_early_recording() {
  auto early = detach_early_recording();
  if (!early) return nullptr;
  std::unique_lock lock(early->mutex);
  if (early->cancel_limit) early->cancel_limit();
  early->finished.wait(lock, [&] { return early->done; });
  return std::move(early->recording);
}

void VoiceSession::discard(EarlyRecording& early) {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(early.mutex);
    early.dropped = true;
    recording = std::move(early.recording);
    if (early.cancel_limit) early.cancel_limit();
  }
  // Dropping a recording ends its capture without waiting for it.
}

void VoiceSession::drop_early_recording() {
  if (auto early = detach_early_recording()) discard(*early);
}

void VoiceSession::drop_prepared_voice_input() { drop_early_recording(); }

Result<VoiceInputStatus> VoiceSession::start_voice_input() {
  auto refusal = start_refusal();
  if (!refusal) return fail(refusal.error());
  if (!refusal->empty()) return fail(*refusal);

  if (deps_.capture_paste_target) deps_.capture_paste_target(false);
  Result<std::unique_ptr<Recording>> recording = take_early_recording();
  if (!*recording) recording = deps_.start_recording();
  if (!recording) return fail(recording.error());

  VoiceInputStatus status = make_status(VoicePhase::Recording, RECORDING_MESSAGE);
  std::unique_ptr<Recording> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(recorder_);
    recorder_ = std::move(*recording);
    status_ = status;
  }
  dropped.reset();
  set_recording_active(true);
  if (deps_.emit_voice_status) deps_.emit_voice_status(status);
  return status;
}

Result<VoiceInputStatus> VoiceSession::toggle_voice_input() {
  if (toggling_.exchange(true)) return voice_input_get_status();
  FlagGuard guard(toggling_);
  const VoicePhase phase = voice_input_get_status().phase;
  if (is_rest_or_final(phase)) return start_voice_input();
  if (phase == VoicePhase::Recording) {
    return stop_voice_input(guard);
  }
  return voice_input_get_status();
}

Result<VoiceInputStatus> VoiceSession::stop_voice_input(FlagGuard& guard) {
  if (deps_.capture_paste_target) deps_.capture_paste_target(true);
  VoiceInputStatus status = make_status(VoicePhase::Transcribing, TRANSCRIBING_MESSAGE);
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(mutex_);
    // A cancel may have ended the recording between the phase read and now.
    if (status_.phase != VoicePhase::Recording) return status_;
    if (!recorder_) return fail("录音状态异常");
    recording = std::move(recorder_);
    status_ = status;
  }
  set_recording_active(false);
  // The pipeline runs with toggles free again: they find "transcribing" or "polishing".
  guard.release();
  if (deps_.emit_voice_status) deps_.emit_voice_status(status);
  return run_voice_pipeline(std::move(recording));
}

void VoiceSession::on_hotkey_voice_toggle() {
  auto result = toggle_voice_input();
  // A release that started nothing leaves no microphone open.
  drop_early_recording();
  if (!result && deps_.emit_setup_required) deps_.emit_setup_required(result.error());
}

void VoiceSession::spawn_voice_toggle() {
  runtime_.spawn([this] { on_hotkey_voice_toggle(); });
}

VoiceInputStatus VoiceSession::store_and_emit(VoiceInputStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  if (deps_.emit_voice_status) deps_.emit_voice_status(status);
  return status;
}

VoiceInputStatus VoiceSession::complete_voice_input(VoicePhase phase, std::string message, std::string raw_text,
                                                    std::string final_text) {
  if (phase == VoicePhase::Copied || phase == VoicePhase::Pasted) readiness_.voice_input_succeeded();
  VoiceInputStatus status = make_status(phase, message);
  status.rawText = std::move(raw_text);
  status.finalText = std::move(final_text);
  return store_and_emit(std::move(status));
}

VoiceInputStatus VoiceSession::fail_voice_input(std::string message, std::string raw_text, std::string final_text,
                                                FailureKind kind) {
  readiness_.voice_input_failed(kind);
  VoiceInputStatus status = make_status(VoicePhase::Failed, message);
  status.rawText = std::move(raw_text);
  status.finalText = std::move(final_text);
  status.failureKind = kind;
  return store_and_emit(std::move(status));
}

Result<VoiceInputStatus> VoiceSession::voice_input_cancel() {
  VoiceInputStatus status;
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(mutex_);
    if (status_.phase != VoicePhase::Recording) return status_;
    recording = std::move(recorder_);
    status_ = make_status(VoicePhase::Idle, CANCELLED_MESSAGE);
    status = status_;
  }
  set_recording_active(false);
  if (deps_.emit_voice_status) deps_.emit_voice_status(status);
  if (recording) {
    // The caller (often the main thread) must not wait for the capture thread to end.
    auto* raw = recording.release();
    try {
      std::thread([raw] {
        std::unique_ptr<Recording> owned(raw);
        try {
          (void)owned->stop();
        } catch (...) {
        }
      }).detach();
    } catch (const std::system_error&) {
      delete raw;  // dropping a recording ends its capture as well
    }
  }
  return status;
}

VoiceInputStatus VoiceSession::voice_input_get_status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string VoiceSession::current_voice_phase_name() const {
  return std::string(phase_name(voice_input_get_status().phase));
}

}  // namespace kestrova::voice
