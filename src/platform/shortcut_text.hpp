#pragma once
// Parsing of normalised shortcut texts ("ctrl+shift+k") into modifiers and a key, and the
// canonical report form ("shift+control+KeyK").
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

enum ShortcutModifier : unsigned { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4, MOD_META = 8 };

struct ParsedShortcut {
  unsigned modifiers = 0;  // ShortcutModifier bits
  std::string key;         // the key part as written: "k", "5", "f8", "space", "minus"
  std::string code;        // its KeyboardEvent code name: "KeyK", "Digit5", "F8", "Space", "Minus"

  bool operator==(const ParsedShortcut& o) const { return modifiers == o.modifiers && code == o.code; }
};

// Fails with "invalid shortcut: ..." for an empty text, an unknown part, no key or two keys.
Result<ParsedShortcut> parse_shortcut(std::string_view text);

// "shift+", "control+", "alt+", "super+" (each when held, in this order) and the code name.
std::string canonical_shortcut(const ParsedShortcut& s);

}  // namespace kestrova::platform
