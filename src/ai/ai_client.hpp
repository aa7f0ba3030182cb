#pragma once
// The program's client of the speech and chat service: the recognition request, the polish
// request and the key-check probe, all to the OpenAI-compatible "chat/completions" interface.
//
// Every call blocks the calling worker thread for the request (never call it on the main thread),
// builds a new HTTP client for that one request and keeps no state. No call throws; failures are
// AiError values whose `message` is the text the user may see. The key never appears in an error
// text: a reply that quotes it is masked before it is cut into the message.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/wav_parts.hpp"
#include "common/result.hpp"
#include "platform/http_client.hpp"
#include "settings/api_keys.hpp"
#include "settings/preferences.hpp"
#include "readiness/readiness.hpp"

namespace kestrova::ai {

// Token counts of one polish reply; usage_missing is true when all three counts are 0.
struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  bool usage_missing = true;
  bool operator==(const TokenUsage&) const = default;
};

struct PolishResult {
  std::string text;  // cleaned; may be empty only if the model answered nothing but a prefix or fence
  TokenUsage usage;
};

// A failed request, with what is known about the failure so that it can be classified.
struct AiError {
  std::string message;            // e.g. "HTTP 401: {...}", "ASR request failed: <cause>"
  bool key_refused = false;       // the key was empty or unusable; no request was sent
  std::optional<long> status;     // the reply's HTTP status when it was outside 200..299
  std::string error_code;         // the reply body's error code ("error"."code" or "code"), if any
  bool timed_out = false;
  bool operator==(const AiError&) const = default;
};

template <class T>
using AiResult = std::expected<T, AiError>;

// api_key for the program's own key refusals, a reply with status 401 or 403, or a reply whose error
// code is an authentication code (invalid_api_key, InvalidApiKey); general for everything else
// (build, send and read failures, timeouts, other statuses).
readiness::FailureKind classify_auth_error(const AiError& error);

// The recognition error of a reply that holds no transcript.
inline constexpr std::string_view ASR_NO_TEXT = "ASR response does not contain text";

// Client timeouts of the three requests.
inline constexpr std::chrono::milliseconds ASR_TIMEOUT{60'000};
inline constexpr std::chrono::milliseconds POLISH_TIMEOUT{45'000};
inline constexpr std::chrono::milliseconds KEY_CHECK_TIMEOUT{12'000};
// Largest reply body read from the service.
inline constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;

class AiClient {
 public:
  // `make_client` builds one client per request (src/app passes the platform's factory).
  explicit AiClient(platform::HttpClientFactory make_client);

  // The trimmed, non-empty transcript of a WAV recording (44-byte header + 16 kHz mono 16-bit PCM).
  // The WAV is consumed: it is released as soon as its base64 text is in the request body.
  // Errors: "ASR API Key is empty", "failed to create ASR request: ...", "ASR request failed: ...",
  // "failed to read ASR response: ...", "HTTP <status>: ...", "ASR response does not contain text".
  AiResult<std::string> transcribe_audio(const settings::AiSettings& settings, std::vector<std::uint8_t> wav,
                                         std::string_view recognition_key) const;

  // One part of a long recording, its body encoded straight from the recording's WAV. The same
  // request and errors as transcribe_audio, except that a reply whose text is blank gives "" (the
  // service heard nothing in this part); a reply without any text is still an error.
  AiResult<std::string> transcribe_audio_part(const settings::AiSettings& settings, const audio::WavPart& part,
                                              std::string_view recognition_key) const;

  // The cleaned polish of `transcript` (already trimmed by the caller) with its token usage.
  // Errors: "polish API Key is empty", "failed to create polish request: ...", "polish request
  // failed: ...", "failed to read polish response: ...", "HTTP <status>: ...", "failed to parse polish
  // response: ...", "polish response is empty". The pipeline delivers the transcript on any of them.
  AiResult<PolishResult> polish_transcript(const settings::AiSettings& settings, std::string_view transcript,
                                           std::string_view polish_key) const;

  // The key check's one-token request to the polish endpoint; success for any 2xx reply.
  AiResult<void> probe_api_key(const settings::AiSettings& settings, std::string_view key) const;

 private:
  // The trimmed text of the recognition reply to `body` ("" when it is blank).
  AiResult<std::string> recognise(const settings::AiSettings& settings, const std::string& key, std::string body) const;

  platform::HttpClientFactory make_client_;
};

// The polish key: the stored "polish_api_key" when it is not blank, else the recognition key as read
// when reuseAsrKeyForPolish is set, else "". A credential-store error text is passed on.
Result<std::string> choose_polish_key(const settings::AiSettings& settings, std::string_view recognition_key,
                                      settings::ApiKeys& keys);

// True when the transcript holds nothing but white space, , . ! 。 ！ ， and at most one of
// 嗯 啊 哦 呃 嗯嗯 啊啊.
bool is_filler_transcript(std::string_view transcript);

// The transcripts of consecutive parts as one text: nothing between them, except one space where
// the end of `before` and the start of `after` are both Latin letters or digits.
std::string join_transcripts(std::string_view before, std::string_view after);

}  // namespace kestrova::ai
