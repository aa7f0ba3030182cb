// Fuzzes the strict JSON reader and the preferences record: whatever the bytes, reading never
// crashes; an accepted text ends where its value ends, as found by a bracket scanner of its own;
// it agrees with the plain JSON parser wherever the two rule sets meet; the page messages' reader,
// limited in depth, refuses exactly what nests too deep and reads the rest alike; and an accepted
// record survives a write and a second read unchanged.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/bridge.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "settings/preferences.hpp"

using namespace kestrova;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first value ends, judged by brackets and string quotes alone (nothing about numbers,
// literals or escapes beyond skipping the escaped byte); npos when it never closes.
std::size_t value_end(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size() && is_space(s[p])) ++p;
  int depth = 0;
  for (; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"') {
      for (++p; p < s.size() && s[p] != '"'; ++p)
        if (s[p] == '\\') ++p;
      if (p >= s.size()) return std::string_view::npos;
      if (depth == 0) return p + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return depth == 0 ? p + 1 : std::string_view::npos;
    } else if (depth == 0) {
      while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '+' || s[p] == '-' || s[p] == '.'))
        ++p;
      return p;
    }
  }
  return std::string_view::npos;
}

// The deepest nesting of arrays and objects, judged by brackets and string quotes alone.
std::size_t nesting(std::string_view s) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t p = 0; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"') {
      for (++p; p < s.size() && s[p] != '"'; ++p)
        if (s[p] == '\\') ++p;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Whether the tree holds anything the plain parser refuses although it is valid JSON: a number
// beyond the double range or an unpaired surrogate (in a string or in a key).
bool holds_unreadable(const json::Json& root) {
  std::vector<const json::Json*> todo{&root};
  while (!todo.empty()) {
    const json::Json* v = todo.back();
    todo.pop_back();
    if (json::is_unreadable(*v)) return true;
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!text::is_valid_utf8(it.key())) return true;
        todo.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) todo.push_back(&e);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_strict(text);
  auto limited = json::parse_strict(text, app::MAX_MESSAGE_NESTING);
  if (limited && !parsed) std::abort();
  if (parsed) {
    // The page messages' reader refuses what nests too deep, and only that.
    const bool too_deep = nesting(text) > app::MAX_MESSAGE_NESTING;
    if (bool(limited) == too_deep) std::abort();
    if (!limited && !limited.error().starts_with("nesting deeper than")) std::abort();
    // Nothing but JSON white space after the value, and no NUL anywhere (JSON text holds none).
    const std::size_t end = value_end(text);
    if (end == std::string_view::npos) std::abort();
    for (char c : text.substr(end))
      if (!is_space(c)) std::abort();
    if (std::memchr(text.data(), 0, text.size())) std::abort();
    if (!holds_unreadable(*parsed)) {
      if (!nlohmann::json::accept(text)) std::abort();
      // What is left is plain JSON, and writing it out and reading it again changes nothing.
      // Writing and comparing recurse once per level: only values within the limit go on.
      if (limited) {
        auto again = json::parse_strict(json::to_compact(*parsed));
        if (!again || *again != *parsed || *limited != *parsed) std::abort();
      }
    }
  } else if (!std::memchr(text.data(), 0, text.size()) && !text.starts_with("\xEF\xBB\xBF") &&
             nlohmann::json::accept(text)) {
    // The plain parser takes a key twice; strict refuses only that.
    if (!parsed.error().starts_with("duplicate field")) std::abort();
  }
  auto record = json::parse_record(text, settings::app_preferences_record().spec());
  if (record) {
    auto prefs = settings::app_preferences_record().from(*record);
    auto written = json::to_pretty(settings::to_json(prefs));
    auto again = json::parse_record(written, settings::app_preferences_record().spec());
    if (!again) std::abort();
    if (!(settings::app_preferences_record().from(*again) == prefs)) std::abort();
  }
  return 0;
}
