#pragma once
// The one form of a global shortcut that every back end maps: the held modifiers and the key's
// KeyboardEvent code name ("KeyK", "Comma", "F8"). Portable: no OS header.
//
// Texts come in the normalised hotkey form (lower case, parts joined by "+"), as the page records
// them and hotkey.json keeps them: modifiers "ctrl", "shift", "alt", "meta" in any order and one
// key part, which is
//   - a letter or digit: "k", "5";
//   - a punctuation character: "," "." "/" ";" "'" "`" "[" "]" "\" "=" "*";
//   - a key name: "minus", "plus", "space", "enter", "tab", "escape", "backspace", "delete",
//     "insert", "home", "end", "pageup", "pagedown", "up", "down", "left", "right", "f1".."f24",
//     the punctuation names written by earlier versions ("comma", "period", "equal", "slash",
//     "backslash", "semicolon", "quote", "backquote", "bracketleft", "bracketright"), and the
//     lower-cased code names of the keypad and the other keys of the table ("numpadadd",
//     "numpad5", "printscreen", "pause", "scrolllock", "contextmenu").
// "plus" is the keypad's plus key: "+" cannot be a part, and the main-block "=" key is "=".
//
// A Windows back end registers `virtual_key` with `modifiers`; an X11 back end looks the code up in
// its keyboard map. Both report a fired shortcut as canonical_shortcut() of what they registered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

enum ShortcutModifier : unsigned { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4, MOD_META = 8 };

struct ParsedShortcut {
  unsigned modifiers = 0;         // ShortcutModifier bits
  std::string code;               // KeyboardEvent code name: "KeyK", "Digit5", "F8", "Comma", "NumpadAdd"
  std::uint16_t virtual_key = 0;  // the Windows virtual-key code of that key

  bool operator==(const ParsedShortcut& o) const { return modifiers == o.modifiers && code == o.code; }
};

// Fails with "invalid shortcut: ..." for an empty text, an unknown part, no key or two keys.
Result<ParsedShortcut> parse_shortcut(std::string_view text);

// "shift+", "control+", "alt+", "super+" (each when held, in this order) and the code name:
// "shift+control+KeyK", "control+Comma".
std::string canonical_shortcut(const ParsedShortcut& s);

// The Windows virtual-key code of a KeyboardEvent code name of the table above ("KeyA" 0x41,
// "Comma" 0xBC, "F8" 0x77, "NumpadAdd" 0x6B); none for a code outside it.
std::optional<std::uint16_t> virtual_key_for_code(std::string_view code);

}  // namespace kestrova::platform
