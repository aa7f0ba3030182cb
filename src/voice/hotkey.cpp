#include "voice/hotkey.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/record.hpp"
#include "common/record_file.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/shortcut_text.hpp"
#include "settings/data_folder.hpp"

namespace kestrova::voice {

namespace {

std::vector<std::string> split_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '+') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

struct HotkeyConfig {
  std::string hotkey;
};

const json::Record<HotkeyConfig>& hotkey_config_record() {
  static const json::Record<HotkeyConfig> record{"HotkeyConfig",
                                                 {json::field("hotkey", &HotkeyConfig::hotkey, json::REQUIRED)}};
  return record;
}

}  // namespace

std::string normalize_hotkey_part(std::string_view part) {
  if (part == "control" || part == "ctrl") return "ctrl";
  if (part == "cmd" || part == "command" || part == "meta" || part == "super") return "meta";
  if (part == "option" || part == "alt") return "alt";
  // "key"/"digit" followed by exactly one character (one code point, so KeyÄ works too).
  for (std::string_view prefix : {std::string_view("key"), std::string_view("digit")}) {
    if (part.size() > prefix.size() && part.starts_with(prefix)) {
      std::string_view rest = part.substr(prefix.size());
      if (text::code_point_count(rest) == 1) return std::string(rest);
    }
  }
  if (part == "arrowup") return "up";
  if (part == "arrowdown") return "down";
  if (part == "arrowleft") return "left";
  if (part == "arrowright") return "right";
  return std::string(part);
}

std::string normalize_hotkey(std::string_view text) {
  std::string s;
  for (char c : text::trim(text)) {
    if (c == ' ') continue;
    s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string underscored = s;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  if (underscored == "ralt" || underscored == "right_alt" || underscored == "alt_right" || underscored == "rightalt")
    return std::string(RIGHT_ALT);
  std::replace(s.begin(), s.end(), '-', '+');
  std::string out;
  for (const auto& part : split_parts(s)) {
    if (!out.empty()) out += '+';
    out += normalize_hotkey_part(part);
  }
  return out;
}

bool same_hotkey(std::string_view a, std::string_view b) {
  const std::string na = normalize_hotkey(a), nb = normalize_hotkey(b);
  if (na == RIGHT_ALT || nb == RIGHT_ALT) return na == nb;
  auto pa = platform::parse_shortcut(na);
  auto pb = platform::parse_shortcut(nb);
  return pa && pb && *pa == *pb;
}

Hotkeys::Hotkeys(const platform::Environment& env, ShortcutFacility shortcuts)
    : env_(env), shortcuts_(std::move(shortcuts)) {}

std::optional<std::filesystem::path> Hotkeys::hotkey_path() const {
  auto folder = settings::data_folder(env_);
  if (!folder) return std::nullopt;
  return *folder / "hotkey.json";
}

std::string Hotkeys::load_hotkey() const {
  auto path = hotkey_path();
  if (!path) return std::string(RIGHT_ALT);
  auto bytes = files::read_file(*path);
  if (!bytes) return std::string(RIGHT_ALT);
  auto record = hotkey_config_record().parse(*bytes);
  if (!record) return std::string(RIGHT_ALT);
  std::string normalized = normalize_hotkey(record->hotkey);
  return normalized.empty() ? std::string(RIGHT_ALT) : normalized;
}

Status Hotkeys::save_hotkey_config(std::string_view hotkey) const {
  auto path = hotkey_path();
  if (!path) return fail("hotkey config directory is unavailable");
  std::string normalized = normalize_hotkey(hotkey);
  if (normalized.empty()) return fail("hotkey cannot be empty");
  return json::save_record_file(*path, hotkey_config_record().to_json({normalized}),
                                {"failed to create hotkey config directory: ", "failed to save hotkey config: "});
}

const std::string& Hotkeys::current_locked() {
  if (!current_) current_ = load_hotkey();
  return *current_;
}

Result<std::string> Hotkeys::get_hotkey() {
  std::lock_guard lock(mutex_);
  return current_locked();
}

Result<std::string> Hotkeys::set_hotkey(std::string_view value) {
  std::string next = normalize_hotkey(value);
  if (next.empty()) return fail("hotkey cannot be empty");
  auto current = get_hotkey();
  if (!current) return current;
  if (next == *current) {
    if (auto saved = save_hotkey_config(next); !saved) return fail(saved.error());
    return next;
  }
  const bool current_registered = *current != RIGHT_ALT;
  const bool next_registered = next != RIGHT_ALT;
  if (current_registered) shortcuts_.unregister_shortcut(*current);
  if (next_registered) {
    if (auto registered = shortcuts_.register_shortcut(next); !registered) {
      if (current_registered) (void)shortcuts_.register_shortcut(*current);
      return fail("failed to register hotkey: " + registered.error());
    }
  }
  if (auto saved = save_hotkey_config(next); !saved) {
    if (next_registered) shortcuts_.unregister_shortcut(next);
    if (current_registered) (void)shortcuts_.register_shortcut(*current);
    return fail(saved.error());
  }
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(mutex_);
    current_ = next;
    listener = listener_;
  }
  if (listener) listener(next);
  return next;
}

bool Hotkeys::test_hotkey_conflict(std::string_view value) {
  std::string candidate = normalize_hotkey(value);
  if (candidate == RIGHT_ALT) return false;
  // Our own hotkey is registered by us; registering it again would fail and read as taken.
  if (auto current = get_hotkey(); current && same_hotkey(candidate, *current)) return false;
  if (!shortcuts_.register_shortcut(candidate)) return true;
  shortcuts_.unregister_shortcut(candidate);
  return false;
}

Status Hotkeys::register_saved_hotkey() {
  auto current = get_hotkey();
  if (!current) return fail(current.error());
  if (*current == RIGHT_ALT) return {};
  if (auto registered = shortcuts_.register_shortcut(*current); !registered)
    return fail("failed to register saved hotkey: " + registered.error());
  return {};
}

void Hotkeys::set_change_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace kestrova::voice
