#include "ai/request_bodies.hpp"

#include <array>

#include "common/json.hpp"

namespace kestrova::ai {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes base64_length(bytes.size()) characters at out.
void encode_into(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = ALPHABET[(v >> 18) & 63];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = ALPHABET[(v >> 6) & 63];
    *out++ = ALPHABET[v & 63];
  }
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    *out++ = ALPHABET[(v >> 18) & 63];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    *out++ = ALPHABET[(v >> 18) & 63];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = ALPHABET[(v >> 6) & 63];
    *out++ = '=';
  }
}

// Writes the base64 text of `head` followed by `tail`, as if they were one byte sequence.
void encode_into(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, char* out) {
  const std::size_t whole = head.size() / 3 * 3;
  encode_into(head.first(whole), out);
  out += base64_length(whole);
  // The group of three bytes that straddles the seam.
  std::array<std::uint8_t, 3> seam{};
  std::size_t n = 0, taken = 0;
  for (std::uint8_t b : head.subspan(whole)) seam[n++] = b;
  if (n > 0) {
    while (n < 3 && taken < tail.size()) seam[n++] = tail[taken++];
    encode_into(std::span(seam).first(n), out);
    out += base64_length(n);
  }
  encode_into(tail.subspan(taken), out);
}

std::string json_string(std::string_view s) { return json::to_compact(json::OrderedJson(std::string(s))); }

constexpr std::string_view ASR_BODY_HEAD =
    R"({"asr_options":{"enable_itn":false,"language":"zh"},"messages":[{"content":[{"input_audio":{"data":)";
constexpr std::string_view ASR_BODY_AFTER_DATA = R"(},"type":"input_audio"}],"role":"user"}],"model":)";
constexpr std::string_view ASR_BODY_TAIL = R"(,"stream":false})";

json::OrderedJson message(std::string_view content, std::string_view role) {
  json::OrderedJson m = json::OrderedJson::object();
  m["content"] = std::string(content);
  m["role"] = std::string(role);
  return m;
}

}  // namespace

std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  encode_into(bytes, out.data());
  return out;
}

std::string build_asr_request_body(std::string_view model, std::string_view data_url) {
  std::string body;
  body += ASR_BODY_HEAD;
  body += json_string(data_url);
  body += ASR_BODY_AFTER_DATA;
  body += json_string(model);
  body += ASR_BODY_TAIL;
  return body;
}

std::string build_asr_request_body_for_wav(std::string_view model, std::span<const std::uint8_t> wav) {
  return build_asr_request_body_for_wav(model, wav, {});
}

std::string build_asr_request_body_for_wav(std::string_view model, std::span<const std::uint8_t> head,
                                           std::span<const std::uint8_t> tail) {
  const std::string model_json = json_string(model);
  const std::size_t encoded = base64_length(head.size() + tail.size());
  std::string body;
  body.reserve(ASR_BODY_HEAD.size() + 2 + WAV_DATA_URL_PREFIX.size() + encoded + ASR_BODY_AFTER_DATA.size() +
               model_json.size() + ASR_BODY_TAIL.size());
  body += ASR_BODY_HEAD;
  body += '"';
  body += WAV_DATA_URL_PREFIX;
  const std::size_t at = body.size();
  body.resize(at + encoded);  // within the reserved capacity: no reallocation
  encode_into(head, tail, body.data() + at);
  body += '"';
  body += ASR_BODY_AFTER_DATA;
  body += model_json;
  body += ASR_BODY_TAIL;
  return body;
}

std::string build_polish_request_body(std::string_view model, std::string_view system_prompt,
                                      std::string_view user_message) {
  json::OrderedJson body = json::OrderedJson::object();
  body["messages"] = json::OrderedJson::array({message(system_prompt, "system"), message(user_message, "user")});
  body["model"] = std::string(model);
  body["temperature"] = 0.2;
  return json::to_compact(body);
}

std::string build_key_check_request_body(std::string_view model) {
  json::OrderedJson body = json::OrderedJson::object();
  body["max_tokens"] = 1;
  body["messages"] = json::OrderedJson::array({message("ping", "user")});
  body["model"] = std::string(model);
  body["temperature"] = 0;
  return json::to_compact(body);
}

}  // namespace kestrova::ai
