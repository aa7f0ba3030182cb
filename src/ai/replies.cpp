#include "ai/replies.hpp"

#include <array>
#include <initializer_list>
#include <variant>

#include "common/text.hpp"
#include "settings/api_keys.hpp"

namespace kestrova::ai {

namespace {

// Follows object keys and array indexes; none when a step does not match.
const json::Json* follow(const json::Json& root, std::initializer_list<std::variant<const char*, std::size_t>> path) {
  const json::Json* at = &root;
  for (const auto& step : path) {
    if (std::holds_alternative<const char*>(step)) {
      if (!at->is_object()) return nullptr;
      auto it = at->find(std::get<const char*>(step));
      if (it == at->end()) return nullptr;
      at = &*it;
    } else {
      const std::size_t i = std::get<std::size_t>(step);
      if (!at->is_array() || at->size() <= i) return nullptr;
      at = &(*at)[i];
    }
  }
  return at;
}

std::optional<std::string> first_string(
    const json::Json& root,
    std::initializer_list<std::initializer_list<std::variant<const char*, std::size_t>>> paths) {
  for (const auto& path : paths) {
    const json::Json* v = follow(root, path);
    if (v && v->is_string()) return v->get<std::string>();
  }
  return std::nullopt;
}

std::uint64_t count_of(const json::Json& usage, const char* key, bool& present) {
  auto it = usage.find(key);
  present = it != usage.end() && it->is_number_unsigned();
  return present ? it->get<std::uint64_t>() : 0;
}

bool strip_prefix(std::string& s, std::string_view prefix) {
  if (!std::string_view(s).starts_with(prefix)) return false;
  s = text::trim(std::string_view(s).substr(prefix.size()));
  return true;
}

}  // namespace

std::string join_endpoint(std::string_view base_url, std::string_view path) {
  std::string base = text::trim(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (std::string_view(base).ends_with(path)) return base;
  return base + "/" + std::string(path);
}

std::optional<std::string> extract_transcript(std::string_view reply_text) {
  auto reply = json::parse_strict(reply_text);
  if (!reply) return std::nullopt;
  return first_string(*reply, {{"text"}, {"output", "text"}, {"data", "text"}, {"choices", 0uz, "message", "content"}});
}

std::optional<std::string> extract_polish_content(const json::Json& reply) {
  return first_string(reply, {{"choices", 0uz, "message", "content"}, {"output", "text"}});
}

TokenUsage parse_token_usage(const json::Json& reply) {
  TokenUsage u;
  auto it = reply.is_object() ? reply.find("usage") : reply.end();
  if (reply.is_object() && it != reply.end() && it->is_object()) {
    bool present = false;
    u.prompt_tokens = count_of(*it, "prompt_tokens", present);
    u.completion_tokens = count_of(*it, "completion_tokens", present);
    u.total_tokens = count_of(*it, "total_tokens", present);
    if (!present) u.total_tokens = u.prompt_tokens + u.completion_tokens;
  }
  u.usage_missing = u.prompt_tokens == 0 && u.completion_tokens == 0 && u.total_tokens == 0;
  return u;
}

std::string clean_polished_text(std::string_view input) {
  std::string s = text::trim(input);
  for (std::string_view prefix : {"整理结果：", "整理后：", "输出：", "结果：", "文本："}) strip_prefix(s, prefix);
  if (std::string_view(s).starts_with("```")) {
    const std::size_t first = s.find_first_not_of('`');
    if (first == std::string::npos) return "";
    const std::size_t last = s.find_last_not_of('`');
    s = text::trim(std::string_view(s).substr(first, last + 1 - first));
    strip_prefix(s, "markdown");
  }
  return s;
}

std::string remove_spaces_and_punctuation(std::string_view in) {
  std::string out;
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t start = pos;
    auto c = text::next_code_point(in, pos);
    if (c) {
      switch (*c) {
        case U',': case U'.': case U'!': case U'。': case U'！': case U'，': continue;
        default:
          if (text::is_white_space(*c)) continue;
      }
    }
    out.append(in.substr(start, pos - start));
  }
  return out;
}

bool is_filler_transcript(std::string_view transcript) {
  const std::string rest = remove_spaces_and_punctuation(transcript);
  for (std::string_view filler : {"", "嗯", "啊", "哦", "呃", "嗯嗯", "啊啊"})
    if (rest == filler) return true;
  return false;
}

namespace {
// ASCII digits and the letters of the Latin blocks (Basic Latin, Latin-1, Extended-A and -B,
// Extended Additional).
bool is_latin_letter_or_digit(std::optional<char32_t> c) {
  if (!c) return false;
  if ((*c >= U'0' && *c <= U'9') || (*c >= U'A' && *c <= U'Z') || (*c >= U'a' && *c <= U'z')) return true;
  if (*c >= 0xC0 && *c <= 0x24F) return *c != 0xD7 && *c != 0xF7;  // not × and ÷
  return *c >= 0x1E00 && *c <= 0x1EFF;
}
}  // namespace

std::string join_transcripts(std::string_view before, std::string_view after) {
  bool space = false;
  if (!before.empty() && !after.empty()) {
    const std::string last = text::last_code_points(before, 1);
    std::size_t at = 0, first_at = 0;
    space = is_latin_letter_or_digit(text::next_code_point(last, at)) &&
            is_latin_letter_or_digit(text::next_code_point(after, first_at));
  }
  std::string joined;
  joined.reserve(before.size() + after.size() + 1);
  joined.append(before);
  if (space) joined += ' ';
  joined.append(after);
  return joined;
}

std::string http_error_text(long status, std::string_view reply_text) {
  return "HTTP " + std::to_string(status) + ": " + text::first_code_points(reply_text, 180);
}

std::string reply_error_code(std::string_view reply_text) {
  auto reply = json::parse_strict(reply_text);
  if (!reply) return "";
  return first_string(*reply, {{"error", "code"}, {"code"}}).value_or("");
}

std::string mask_key(std::string_view text, std::string_view key) {
  if (key.empty() || text.find(key) == std::string_view::npos) return std::string(text);
  const std::string masked = settings::mask_secret(key);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(key, pos)) != std::string_view::npos; pos = hit + key.size()) {
    out.append(text.substr(pos, hit - pos));
    out += masked;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kestrova::ai
