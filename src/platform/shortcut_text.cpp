#include "platform/shortcut_text.hpp"


namespace kestrova::platform {

namespace {

struct NamedKey {
  std::string_view part;  // as it appears in a normalised hotkey text
  std::string_view code;
  std::uint16_t virtual_key;
};

// Keys other than letters, digits, F-keys and keypad digits. Several parts may name one key.
constexpr NamedKey NAMED_KEYS[] = {
    {"space", "Space", 0x20},
    {"enter", "Enter", 0x0D},
    {"tab", "Tab", 0x09},
    {"escape", "Escape", 0x1B},
    {"backspace", "Backspace", 0x08},
    {"delete", "Delete", 0x2E},
    {"insert", "Insert", 0x2D},
    {"home", "Home", 0x24},
    {"end", "End", 0x23},
    {"pageup", "PageUp", 0x21},
    {"pagedown", "PageDown", 0x22},
    {"up", "ArrowUp", 0x26},
    {"down", "ArrowDown", 0x28},
    {"left", "ArrowLeft", 0x25},
    {"right", "ArrowRight", 0x27},
    {"minus", "Minus", 0xBD},
    {"=", "Equal", 0xBB},
    {"equal", "Equal", 0xBB},
    {",", "Comma", 0xBC},
    {"comma", "Comma", 0xBC},
    {".", "Period", 0xBE},
    {"period", "Period", 0xBE},
    {"/", "Slash", 0xBF},
    {"slash", "Slash", 0xBF},
    {"\\", "Backslash", 0xDC},
    {"backslash", "Backslash", 0xDC},
    {";", "Semicolon", 0xBA},
    {"semicolon", "Semicolon", 0xBA},
    {"'", "Quote", 0xDE},
    {"quote", "Quote", 0xDE},
    {"`", "Backquote", 0xC0},
    {"backquote", "Backquote", 0xC0},
    {"[", "BracketLeft", 0xDB},
    {"bracketleft", "BracketLeft", 0xDB},
    {"]", "BracketRight", 0xDD},
    {"bracketright", "BracketRight", 0xDD},
    {"plus", "NumpadAdd", 0x6B},
    {"numpadadd", "NumpadAdd", 0x6B},
    {"numpadsubtract", "NumpadSubtract", 0x6D},
    {"*", "NumpadMultiply", 0x6A},
    {"numpadmultiply", "NumpadMultiply", 0x6A},
    {"numpaddivide", "NumpadDivide", 0x6F},
    {"numpaddecimal", "NumpadDecimal", 0x6E},
    {"printscreen", "PrintScreen", 0x2C},
    {"pause", "Pause", 0x13},
    {"scrolllock", "ScrollLock", 0x91},
    {"contextmenu", "ContextMenu", 0x5D},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1..24 from the digits after "f" or "F"; none otherwise (no leading zero).
std::optional<int> function_key_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 24) return std::nullopt;
  return n;
}

struct Key {
  std::string code;
  std::uint16_t virtual_key;
};

std::optional<Key> key_for_part(std::string_view part) {
  if (part.size() == 1 && part[0] >= 'a' && part[0] <= 'z') {
    const char upper = static_cast<char>(part[0] - 'a' + 'A');
    return Key{"Key" + std::string(1, upper), static_cast<std::uint16_t>(upper)};
  }
  if (part.size() == 1 && is_digit(part[0])) return Key{"Digit" + std::string(part), static_cast<std::uint16_t>(part[0])};
  if (part.size() >= 2 && part[0] == 'f') {
    auto n = function_key_number(part.substr(1));
    if (!n) return std::nullopt;
    return Key{"F" + std::to_string(*n), static_cast<std::uint16_t>(0x70 + *n - 1)};
  }
  if (part.size() == 7 && part.starts_with("numpad") && is_digit(part[6]))
    return Key{"Numpad" + std::string(1, part[6]), static_cast<std::uint16_t>(0x60 + (part[6] - '0'))};
  for (const auto& k : NAMED_KEYS)
    if (k.part == part) return Key{std::string(k.code), k.virtual_key};
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> virtual_key_for_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint16_t>(code[3]);
  if (code.size() == 6 && code.starts_with("Digit") && is_digit(code[5])) return static_cast<std::uint16_t>(code[5]);
  if (code.size() >= 2 && code[0] == 'F') {
    if (auto n = function_key_number(code.substr(1))) return static_cast<std::uint16_t>(0x70 + *n - 1);
    return std::nullopt;
  }
  if (code.size() == 7 && code.starts_with("Numpad") && is_digit(code[6]))
    return static_cast<std::uint16_t>(0x60 + (code[6] - '0'));
  for (const auto& k : NAMED_KEYS)
    if (k.code == code) return k.virtual_key;
  return std::nullopt;
}

Result<ParsedShortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail("invalid shortcut: empty text");
  ParsedShortcut out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part.empty()) return fail("invalid shortcut: empty part in " + std::string(text));
    if (part == "ctrl") out.modifiers |= MOD_CTRL;
    else if (part == "shift") out.modifiers |= MOD_SHIFT;
    else if (part == "alt") out.modifiers |= MOD_ALT;
    else if (part == "meta") out.modifiers |= MOD_META;
    else {
      auto key = key_for_part(part);
      if (!key) return fail("invalid shortcut: unknown key " + std::string(part));
      if (!out.code.empty()) return fail("invalid shortcut: more than one key in " + std::string(text));
      out.code = std::move(key->code);
      out.virtual_key = key->virtual_key;
    }
    if (end == text.size()) break;
    start = end + 1;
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
