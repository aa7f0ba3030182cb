#include "platform/shortcut_text.hpp"

#include <array>
#include <utility>

namespace kestrova::platform {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> NAMED_KEYS = {{
    {"space", "Space"},        {"enter", "Enter"},          {"tab", "Tab"},
    {"escape", "Escape"},      {"backspace", "Backspace"},  {"delete", "Delete"},
    {"insert", "Insert"},      {"home", "Home"},            {"end", "End"},
    {"pageup", "PageUp"},      {"pagedown", "PageDown"},    {"up", "ArrowUp"},
    {"down", "ArrowDown"},     {"left", "ArrowLeft"},       {"right", "ArrowRight"},
    {"minus", "Minus"},        {"equal", "Equal"},          {"comma", "Comma"},
    {"period", "Period"},      {"slash", "Slash"},          {"backslash", "Backslash"},
    {"semicolon", "Semicolon"}, {"quote", "Quote"},         {"backquote", "Backquote"},
    {"bracketleft", "BracketLeft"},
}};

std::optional<std::string> code_for(std::string_view key) {
  if (key == "bracketright") return "BracketRight";
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
    return "Key" + std::string(1, static_cast<char>(key[0] - 'a' + 'A'));
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return "Digit" + std::string(key);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24 && key[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [name, code] : NAMED_KEYS)
    if (name == key) return std::string(code);
  return std::nullopt;
}
}  // namespace

Result<ParsedShortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail("invalid shortcut: empty text");
  ParsedShortcut out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) return fail("invalid shortcut: empty part in " + std::string(text));
    if (part == "ctrl") out.modifiers |= MOD_CTRL;
    else if (part == "shift") out.modifiers |= MOD_SHIFT;
    else if (part == "alt") out.modifiers |= MOD_ALT;
    else if (part == "meta") out.modifiers |= MOD_META;
    else {
      auto code = code_for(part);
      if (!code) return fail("invalid shortcut: unknown key " + std::string(part));
      if (!out.code.empty()) return fail("invalid shortcut: more than one key in " + std::string(text));
      out.key = std::string(part);
      out.code = *code;
    }
    if (end == text.size()) break;
  }
  if (out.code.empty()) return fail("invalid shortcut: no key in " + std::string(text));
  return out;
}

std::string canonical_shortcut(const ParsedShortcut& s) {
  std::string out;
  if (s.modifiers & MOD_SHIFT) out += "shift+";
  if (s.modifiers & MOD_CTRL) out += "control+";
  if (s.modifiers & MOD_ALT) out += "alt+";
  if (s.modifiers & MOD_META) out += "super+";
  return out + s.code;
}

}  // namespace kestrova::platform
