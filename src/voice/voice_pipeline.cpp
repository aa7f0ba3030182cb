// One voice input after the stop: recorder stop, recognition, polish, delivery, usage, final status.
#include <exception>
#include <utility>

#include "common/text.hpp"
#include "voice/voice_session.hpp"

namespace kestrova::voice {

namespace {
constexpr std::size_t WAV_HEADER_BYTES = 44;

struct DeliveryEnding {
  VoicePhase phase;
  std::string_view message;
  std::string_view usage_result;
};

DeliveryEnding ending_of(DeliveryOutcome o) {
  switch (o) {
    case DeliveryOutcome::Pasted:
      return {VoicePhase::Pasted, "已粘贴", "pasted"};
    case DeliveryOutcome::Copied:
      return {VoicePhase::Copied, "已复制", "copied"};
    case DeliveryOutcome::PasteFailed:
      break;
  }
  return {VoicePhase::Failed, "粘贴失败", "paste_failed"};
}

// The transcript of the whole recording. Up to three minutes that is one request, as it always
// was; the service refuses longer audio, so a longer recording goes part by part, in order, and
// the parts' transcripts are joined. A part that heard nothing or only filler sounds is left out;
// the first part that fails is the failure of the whole.
std::expected<std::string, RequestError> recognise(const VoiceDeps& deps, const settings::AiSettings& ai, WavBytes wav,
                                                   const std::string& key) {
  const std::vector<audio::SampleRange> parts = audio::split_recording(wav);
  if (parts.size() == 1) return deps.transcribe_audio(ai, std::move(wav), key);
  std::string joined;
  for (const audio::SampleRange& range : parts) {
    auto part = deps.transcribe_audio_part(ai, audio::wav_part(wav, range), key);
    if (!part) return part;
    if (part->empty() || deps.is_filler_transcript(*part)) continue;
    joined = ai::join_transcripts(joined, *part);
  }
  if (joined.empty()) return std::unexpected(RequestError{std::string(ai::ASR_NO_TEXT), FailureKind::General});
  return joined;
}
}  // namespace

VoiceInputStatus VoiceSession::run_voice_pipeline(std::unique_ptr<Recording> recording) {
  // The stop joins the capture thread: run it on the blocking pool.
  Result<WavBytes> stopped = fail("");
  try {
    auto job = runtime_.spawn_blocking(
        [r = std::move(recording)]() mutable { return std::make_unique<Result<WavBytes>>(r->stop()); });
    stopped = std::move(*job.get());
  } catch (const std::exception& e) {
    return fail_voice_input(std::string("停止录音失败: ") + e.what(), "", "", FailureKind::General);
  } catch (...) {
    return fail_voice_input("停止录音失败: recorder stop task failed", "", "", FailureKind::General);
  }
  if (!stopped) {
    // The capture broke (the device went away): a fault of the microphone, not of the service.
    readiness_.microphone_failed();
    return fail_voice_input(stopped.error(), "", "", FailureKind::General);
  }
  WavBytes wav = std::move(*stopped);
  if (wav.size() <= WAV_HEADER_BYTES) return fail_voice_input("没有录到有效语音", "", "", FailureKind::Silent);

  // The audio's length for the usage line, the settings for both requests, the recognition key.
  std::uint64_t audio_ms = 0;
  if (deps_.wav_duration_ms) audio_ms = deps_.wav_duration_ms(wav).value_or(0);
  const settings::AiSettings ai = settings_.get_ai_settings();
  auto asr_key = keys_.read_secret(settings::ASR_API_KEY);
  if (!asr_key) return fail_voice_input(asr_key.error(), "", "", FailureKind::General);

  // Recognition. An authentication failure marks the key invalid at once; a transcript marks it
  // valid, and one of filler sounds only ends the input without touching the clipboard.
  auto transcript = recognise(deps_, ai, std::move(wav), *asr_key);
  if (!transcript) {
    const FailureKind kind = transcript.error().kind;
    if (kind == FailureKind::ApiKey) readiness_.key_refused();
    return fail_voice_input("语音识别失败: " + transcript.error().message, "", "", kind);
  }
  // U+0000 would cut the text on the clipboard: what is delivered, shown and counted has none.
  std::string raw = text::trim(text::remove_nul(*transcript));
  readiness_.recognition_succeeded();
  if (deps_.is_filler_transcript(raw))
    return fail_voice_input("没有识别到有效内容，剪贴板未覆盖", std::move(raw), "", FailureKind::Silent);
  (void)complete_voice_input(VoicePhase::Polishing, "正在整理文本", raw, "");

  // Polish. Any failure, or a reply that cleans to nothing, delivers the raw transcript; the
  // polish error is shown nowhere.
  auto polish_key = deps_.choose_polish_key(ai, *asr_key);
  if (!polish_key) return fail_voice_input(polish_key.error(), std::move(raw), "", FailureKind::General);
  std::string delivered = raw;
  TokenUsage usage;
  if (auto polished = deps_.polish_transcript(ai, raw, *polish_key)) {
    if (std::string text = text::remove_nul(polished->text); !text::trim(text).empty()) {
      delivered = std::move(text);
      usage = polished->usage;
    }
  }

  // Delivery. The usage line comes before the final status, so "usage-stats-updated" precedes the
  // final "indicator-status".
  // A quit either waits for the delivery and its usage line or gets neither.
  auto commit = runtime_.begin_commit();
  if (!commit) return voice_input_get_status();
  auto outcome = deps_.paste_text(delivered);
  // A paste that the quit broke off before its keys went out is not recorded.
  if (runtime_.stopping() && (!outcome || *outcome == DeliveryOutcome::PasteFailed)) return voice_input_get_status();
  const DeliveryEnding ending = outcome ? ending_of(*outcome) : ending_of(DeliveryOutcome::PasteFailed);
  if (deps_.record_usage)
    deps_.record_usage(UsageRecord{ai, audio_ms, text::code_point_count(delivered), usage, std::string(ending.usage_result)});
  if (!outcome)
    return fail_voice_input("复制到剪贴板失败: " + outcome.error(), std::move(raw), std::move(delivered),
                            FailureKind::General);
  return complete_voice_input(ending.phase, std::string(ending.message), std::move(raw), std::move(delivered));
}

}  // namespace kestrova::voice
