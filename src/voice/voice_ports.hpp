#pragma once
// What a voice input needs of the other modules. src/app fills these with the real recorder,
// requests, text delivery, usage log and indicator; tests fill them with fakes.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_client.hpp"
#include "audio/wav_parts.hpp"
#include "common/result.hpp"
#include "paste/paste_sequence.hpp"
#include "settings/preferences.hpp"
#include "voice/voice_status.hpp"

namespace kestrova::voice {

using WavBytes = std::vector<std::uint8_t>;

// One running recording. Destroying it without stop() ends the capture and delivers nothing.
class Recording {
 public:
  virtual ~Recording() = default;
  // Stops and joins the capture: the WAV bytes (44-byte header, 16 kHz mono 16-bit) or the
  // recorder's error text. Blocks until the capture thread has ended.
  virtual Result<WavBytes> stop() = 0;
};

// A failed recognition request, with what kind of failure it was (an authentication failure
// marks the key invalid).
struct RequestError {
  std::string message;
  FailureKind kind = FailureKind::General;
};

using TokenUsage = ai::TokenUsage;
using PolishResult = ai::PolishResult;
using DeliveryOutcome = paste::PasteOutcome;

// What the usage log gets for one voice input that reached delivery.
struct UsageRecord {
  settings::AiSettings settings;
  std::uint64_t audio_ms = 0;
  std::uint64_t output_chars = 0;
  TokenUsage usage;
  std::string result;  // "pasted", "copied" or "paste_failed"
};

struct VoiceDeps {
  // Recorder: a running recording or the recorder's error text; nothing runs on error.
  std::function<Result<std::unique_ptr<Recording>>()> start_recording;
  // Paste target: false forgets the saved target and remembers the window in front; true
  // refreshes it. Never fails.
  std::function<void(bool refresh)> capture_paste_target;
  // "indicator-status" and the indicator window. May wait for the main thread.
  std::function<void(const VoiceInputStatus&)> emit_voice_status;
  // Shows the settings window, then sends "setup-required" with the text. Results ignored.
  std::function<void(const std::string&)> emit_setup_required;

  // Recognition: the trimmed, non-empty transcript or the failure with its kind. Takes the WAV.
  std::function<std::expected<std::string, RequestError>(const settings::AiSettings&, WavBytes wav,
                                                         const std::string& key)>
      transcribe_audio;
  // One part of a recording longer than audio::MAX_PART_SAMPLES: the trimmed transcript, "" when
  // the service heard nothing in it, or the failure with its kind. The part views the WAV that
  // the pipeline holds.
  std::function<std::expected<std::string, RequestError>(const settings::AiSettings&, const audio::WavPart& part,
                                                         const std::string& key)>
      transcribe_audio_part;
  std::function<bool(std::string_view transcript)> is_filler_transcript;
  // The key for the polish request (may be empty), or the credential store's error text.
  std::function<Result<std::string>(const settings::AiSettings&, const std::string& asr_key)> choose_polish_key;
  std::function<Result<PolishResult>(const settings::AiSettings&, const std::string& transcript,
                                     const std::string& key)>
      polish_transcript;

  // Text delivery: clipboard, then Ctrl+V into the target. Blocks for its waits.
  std::function<Result<DeliveryOutcome>(const std::string& text)> paste_text;

  // Usage log: the audio length of a WAV, and appending one record (which announces
  // "usage-stats-updated"); errors are the usage module's to ignore.
  std::function<std::optional<std::uint64_t>(const WavBytes&)> wav_duration_ms;
  std::function<void(const UsageRecord&)> record_usage;
};

}  // namespace kestrova::voice
