#pragma once
// Pure helpers around the requests: endpoint joining, reply reading, clean-up and error texts.
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_client.hpp"
#include "common/json.hpp"

namespace kestrova::ai {

// Trimmed base without trailing slashes, then "/" and the path unless the base already ends with it.
std::string join_endpoint(std::string_view base_url, std::string_view path);

// The first string among "text", "output"."text", "data"."text", "choices"[0]."message"."content".
std::optional<std::string> extract_transcript(std::string_view reply_text);

// "choices"[0]."message"."content", else "output"."text"; none when neither is a string.
std::optional<std::string> extract_polish_content(const json::Json& reply);

TokenUsage parse_token_usage(const json::Json& reply);

// Drops the answer prefixes ("整理结果：", "整理后：", "输出：", "结果：", "文本：", once each, in
// this order) and a surrounding code fence with a "markdown" tag.
std::string clean_polished_text(std::string_view text);

// The text without white space and without , . ! 。 ！ ，
std::string remove_spaces_and_punctuation(std::string_view text);

// "HTTP <status>: " and the first 180 characters of the reply.
std::string http_error_text(long status, std::string_view reply_text);

// The reply's error code: "error"."code", else a top-level "code"; empty when it has none.
std::string reply_error_code(std::string_view reply_text);

// Every occurrence of `key` (when not empty) replaced by its masked form.
std::string mask_key(std::string_view text, std::string_view key);

}  // namespace kestrova::ai
