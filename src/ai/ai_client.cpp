#include "ai/ai_client.hpp"

#include "ai/prompts.hpp"
#include "ai/replies.hpp"
#include "ai/request_bodies.hpp"
#include "common/text.hpp"

namespace kestrova::ai {

namespace {

constexpr std::string_view CHAT_COMPLETIONS = "chat/completions";

struct Prefixes {
  std::string_view create;
  std::string_view send;
  std::string_view read;
};

constexpr Prefixes ASR_PREFIXES{"failed to create ASR request: ", "ASR request failed: ", "failed to read ASR response: "};
constexpr Prefixes POLISH_PREFIXES{"failed to create polish request: ", "polish request failed: ",
                                   "failed to read polish response: "};
constexpr Prefixes KEY_CHECK_PREFIXES{"failed to create API key validation request: ",
                                      "API key validation request failed: ",
                                      "failed to read API key validation response: "};

std::unexpected<AiError> error(std::string message, bool key_refused = false) {
  AiError e;
  e.message = std::move(message);
  e.key_refused = key_refused;
  return std::unexpected(std::move(e));
}

bool has_control_character(std::string_view key) {
  std::size_t pos = 0;
  while (pos < key.size()) {
    auto c = text::next_code_point(key, pos);
    if (c && (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F))) return true;
  }
  return false;
}

// The trimmed key, or the refusal of an empty or header-breaking one (nothing is sent then).
AiResult<std::string> usable_key(std::string_view key, std::string_view label) {
  std::string trimmed = text::trim(key);
  if (trimmed.empty()) return error(std::string(label) + " is empty", true);
  if (has_control_character(trimmed)) return error(std::string(label) + " contains control characters", true);
  return trimmed;
}

// One POST to <base>/chat/completions; the reply text of a 2xx reply.
AiResult<std::string> request(const platform::HttpClientFactory& make_client, std::string_view base_url,
                              const std::string& key, std::string_view body, std::chrono::milliseconds timeout,
                              const Prefixes& prefixes) {
  platform::HttpClientOptions options;
  options.timeout = timeout;
  options.max_body_bytes = MAX_REPLY_BYTES;
  std::unique_ptr<platform::HttpClient> client = make_client ? make_client(options) : nullptr;
  if (!client) return error(std::string(prefixes.create) + "no HTTP client");
  auto reply = client->post_json(join_endpoint(base_url, CHAT_COMPLETIONS), key, body);
  if (!reply) {
    std::string_view prefix = reply.error().stage == platform::HttpStage::Build  ? prefixes.create
                              : reply.error().stage == platform::HttpStage::Send ? prefixes.send
                                                                                 : prefixes.read;
    AiError e;
    e.message = std::string(prefix) + mask_key(reply.error().message, key);
    e.timed_out = reply.error().timed_out;
    return std::unexpected(std::move(e));
  }
  if (reply->status < 200 || reply->status > 299) {
    AiError e;
    e.message = http_error_text(reply->status, mask_key(reply->body, key));
    e.status = reply->status;
    e.error_code = reply_error_code(reply->body);
    return std::unexpected(std::move(e));
  }
  return std::move(reply->body);
}

}  // namespace

readiness::FailureKind classify_auth_error(const AiError& e) {
  if (e.key_refused) return readiness::FailureKind::ApiKey;
  if (e.status && (*e.status == 401 || *e.status == 403)) return readiness::FailureKind::ApiKey;
  if (e.status && (e.error_code == "invalid_api_key" || e.error_code == "InvalidApiKey")) return readiness::FailureKind::ApiKey;
  return readiness::FailureKind::General;
}

AiClient::AiClient(platform::HttpClientFactory make_client) : make_client_(std::move(make_client)) {}

AiResult<std::string> AiClient::transcribe_audio(const settings::AiSettings& settings, std::vector<std::uint8_t> wav,
                                                 std::string_view recognition_key) const {
  auto key = usable_key(recognition_key, "ASR API Key");
  if (!key) return std::unexpected(key.error());
  std::string body = build_asr_request_body_for_wav(settings.asrModel, wav);
  std::vector<std::uint8_t>().swap(wav);  // the audio is not held twice while the body is sent
  auto transcript = recognise(settings, *key, std::move(body));
  if (transcript && transcript->empty()) return error(std::string(ASR_NO_TEXT));
  return transcript;
}

AiResult<std::string> AiClient::transcribe_audio_part(const settings::AiSettings& settings, const audio::WavPart& part,
                                                      std::string_view recognition_key) const {
  auto key = usable_key(recognition_key, "ASR API Key");
  if (!key) return std::unexpected(key.error());
  return recognise(settings, *key, build_asr_request_body_for_wav(settings.asrModel, part.header, part.data));
}

AiResult<std::string> AiClient::recognise(const settings::AiSettings& settings, const std::string& key,
                                          std::string body) const {
  auto reply = request(make_client_, settings.asrBaseUrl, key, body, ASR_TIMEOUT, ASR_PREFIXES);
  std::string().swap(body);
  if (!reply) return std::unexpected(reply.error());
  auto transcript = extract_transcript(*reply);
  if (!transcript) return error(std::string(ASR_NO_TEXT));
  return text::trim(*transcript);
}

AiResult<PolishResult> AiClient::polish_transcript(const settings::AiSettings& settings, std::string_view transcript,
                                                   std::string_view polish_key) const {
  auto key = usable_key(polish_key, "polish API Key");
  if (!key) return std::unexpected(key.error());
  const std::string body =
      build_polish_request_body(settings.polishModel, build_polish_system_prompt(settings.rulePreset, settings.customRule),
                                build_polish_user_message(transcript));
  auto reply = request(make_client_, settings.polishBaseUrl, *key, body, POLISH_TIMEOUT, POLISH_PREFIXES);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = json::parse_strict(*reply);
  if (!parsed) return error("failed to parse polish response: " + mask_key(parsed.error(), *key));
  const std::string content = text::trim(extract_polish_content(*parsed).value_or(""));
  if (content.empty()) return error("polish response is empty");
  return PolishResult{clean_polished_text(content), parse_token_usage(*parsed)};
}

AiResult<void> AiClient::probe_api_key(const settings::AiSettings& settings, std::string_view key) const {
  auto usable = usable_key(key, "API Key");
  if (!usable) return std::unexpected(usable.error());
  auto reply = request(make_client_, settings.polishBaseUrl, *usable, build_key_check_request_body(settings.polishModel),
                       KEY_CHECK_TIMEOUT, KEY_CHECK_PREFIXES);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::string> choose_polish_key(const settings::AiSettings& settings, std::string_view recognition_key,
                                      settings::ApiKeys& keys) {
  auto stored = keys.read_secret(settings::POLISH_API_KEY);
  if (!stored) return fail(stored.error());
  if (!text::trim(*stored).empty()) return *stored;
  if (settings.reuseAsrKeyForPolish) return std::string(recognition_key);
  return std::string();
}

}  // namespace kestrova::ai
