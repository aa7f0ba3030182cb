#include "app/voice_wiring.hpp"

#include "app/settings_window.hpp"

namespace kestrova::app {

namespace {
class AudioRecording final : public voice::Recording {
 public:
  explicit AudioRecording(audio::RecorderHandle handle) : handle_(std::move(handle)) {}
  Result<voice::WavBytes> stop() override { return audio::stop_recording(std::move(handle_)); }

 private:
  audio::RecorderHandle handle_;
};

// A recognition failure with the kind that decides whether the key is marked invalid.
std::expected<std::string, voice::RequestError> recognition_result(ai::AiResult<std::string> r) {
  if (!r) return std::unexpected(voice::RequestError{r.error().message, ai::classify_auth_error(r.error())});
  return std::move(*r);
}
}  // namespace

voice::VoiceDeps make_voice_deps(const VoiceModules& m) {
  voice::VoiceDeps d;
  d.start_recording = [&r = m.recorder]() -> Result<std::unique_ptr<voice::Recording>> {
    auto handle = r.start_recording();
    if (!handle) return fail(handle.error());
    return std::make_unique<AudioRecording>(std::move(*handle));
  };
  d.capture_paste_target = [&p = m.delivery](bool refresh) { p.capture_paste_target(refresh); };
  d.emit_voice_status = [&i = m.indicator](const voice::VoiceInputStatus& s) { i.emit_voice_status(s); };
  // Shows the settings window first, then tells the page why.
  d.emit_setup_required = [&s = m.shell](const std::string& text) { (void)emit_setup_required(s, text); };
  d.transcribe_audio = [&c = m.ai_client](const settings::AiSettings& ai, voice::WavBytes wav, const std::string& key) {
    return recognition_result(c.transcribe_audio(ai, std::move(wav), key));
  };
  d.transcribe_audio_part = [&c = m.ai_client](const settings::AiSettings& ai, const audio::WavPart& part,
                                               const std::string& key) {
    return recognition_result(c.transcribe_audio_part(ai, part, key));
  };
  d.is_filler_transcript = [](std::string_view t) { return ai::is_filler_transcript(t); };
  d.choose_polish_key = [&k = m.keys](const settings::AiSettings& ai, const std::string& asr_key) {
    return ai::choose_polish_key(ai, asr_key, k);
  };
  d.polish_transcript = [&c = m.ai_client](const settings::AiSettings& ai, const std::string& transcript,
                                           const std::string& key) -> Result<voice::PolishResult> {
    auto r = c.polish_transcript(ai, transcript, key);
    if (!r) return fail(r.error().message);
    return std::move(*r);
  };
  d.paste_text = [&p = m.delivery](const std::string& text) { return p.paste_text(text); };
  d.wav_duration_ms = [](const voice::WavBytes& wav) { return usage::wav_duration_ms(wav); };
  d.record_usage = [&u = m.usage_log](const voice::UsageRecord& r) {
    (void)u.record_usage_event(u.build_usage_event(r.settings, r.audio_ms, r.output_chars, r.usage, r.result));
  };
  return d;
}

}  // namespace kestrova::app
