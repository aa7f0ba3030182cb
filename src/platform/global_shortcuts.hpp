#pragma once
// System-wide keyboard shortcuts for this process.
//
// Shortcut texts are the normalised hotkey form that platform/shortcut_text.hpp parses ("ctrl+,",
// "alt+=", "ctrl+shift+k", "ctrl+comma"); two texts that parse to the same modifiers and key name
// the same shortcut ("shift+ctrl+k" and "ctrl+shift+k").
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

enum class ShortcutState { Pressed, Released };

// Called for every registered shortcut, once when it goes down and once when it goes up (holding
// it gives no repeats). `canonical` is the shortcut as "shift+", "control+", "alt+", "super+"
// (each only when held, always in this order) followed by the key's KeyboardEvent code name:
// "shift+control+KeyK", "alt+F8", "super+Space", "control+Minus". Runs on a thread of the
// facility, never on the main thread; it must return quickly and may not call back into the
// facility.
using ShortcutHandler = std::function<void(const std::string& canonical, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Sets the one handler for every shortcut. Call before the first registration.
  virtual void set_handler(ShortcutHandler handler) = 0;

  // Makes the shortcut system-wide. Fails with a describable text when the text cannot be parsed
  // ("invalid shortcut: ..."), when it is already registered here, or when another program holds
  // it ("shortcut ... is already taken by another program"). Any thread; waits for the result.
  virtual Status register_shortcut(std::string_view text) = 0;
  // Removes the registration; fails when it was not registered.
  virtual Status unregister_shortcut(std::string_view text) = 0;
  virtual void unregister_all() = 0;
  virtual bool is_registered(std::string_view text) const = 0;
};

}  // namespace kestrova::platform
