#pragma once
// The three request bodies, written compactly with the keys of every object in ascending byte order.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::ai {

inline constexpr std::string_view WAV_DATA_URL_PREFIX = "data:audio/wav;base64,";

// Standard base64 (RFC 4648 alphabet, padded).
std::size_t base64_length(std::size_t bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The recognition body around an already made data URL.
std::string build_asr_request_body(std::string_view model, std::string_view data_url);

// The same body, with the WAV's base64 text written straight into it: the encoded audio exists
// once, inside the body, and the body is allocated once at its final size.
std::string build_asr_request_body_for_wav(std::string_view model, std::span<const std::uint8_t> wav);
// The same for a WAV held in two pieces (a part's own header and its samples inside the
// recording), encoded as the one byte sequence `head` then `tail`.
std::string build_asr_request_body_for_wav(std::string_view model, std::span<const std::uint8_t> head,
                                           std::span<const std::uint8_t> tail);

std::string build_polish_request_body(std::string_view model, std::string_view system_prompt,
                                      std::string_view user_message);

std::string build_key_check_request_body(std::string_view model);

}  // namespace kestrova::ai
