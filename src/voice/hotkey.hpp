#pragma once
// The user's trigger: "right_alt" (the keyboard hook) or a global shortcut, kept in "hotkey.json".
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/environment.hpp"

namespace kestrova::voice {

inline constexpr std::string_view RIGHT_ALT = "right_alt";

// Trims, drops spaces, lower-cases ASCII, maps the Right-Alt aliases to "right_alt" and every other
// text to its parts joined by "+" in the given order. May answer the empty text.
std::string normalize_hotkey(std::string_view text);
std::string normalize_hotkey_part(std::string_view part);

// Whether two hotkey texts name the same shortcut: the same modifiers and key, whatever their order
// and spelling (the page's "ctrl+,", an older file's "ctrl+comma", the facility's "control+Comma").
// A text that names no key of platform/shortcut_text.hpp matches nothing; "right_alt" only itself.
bool same_hotkey(std::string_view a, std::string_view b);

// What the voice module needs of the global-shortcut facility.
struct ShortcutFacility {
  // Makes the shortcut system-wide; the facility's error text when it cannot.
  std::function<Status(std::string_view text)> register_shortcut;
  // Removes a registration; its result is never used.
  std::function<void(std::string_view text)> unregister_shortcut;
};

// CURRENT_HOTKEY and the hotkey commands.
class Hotkeys {
 public:
  Hotkeys(const platform::Environment& env, ShortcutFacility shortcuts);

  std::optional<std::filesystem::path> hotkey_path() const;
  // The hotkey to start with: the file's normalised hotkey, else "right_alt". Never fails.
  std::string load_hotkey() const;
  Status save_hotkey_config(std::string_view hotkey) const;

  // A copy of CURRENT_HOTKEY, loaded from the file on first use.
  Result<std::string> get_hotkey();
  Result<std::string> set_hotkey(std::string_view value);
  // True when the shortcut is taken by someone else. Never fails, changes nothing lasting.
  bool test_hotkey_conflict(std::string_view value);
  Status register_saved_hotkey();

  // Told (outside any lock) whenever set_hotkey changes CURRENT_HOTKEY; the X11 hook grabs Right
  // Alt only while the hotkey is "right_alt".
  void set_change_listener(std::function<void(const std::string&)> listener);

 private:
  const std::string& current_locked();

  const platform::Environment& env_;
  ShortcutFacility shortcuts_;
  std::mutex mutex_;
  std::optional<std::string> current_;
  std::function<void(const std::string&)> listener_;
};

}  // namespace kestrova::voice
