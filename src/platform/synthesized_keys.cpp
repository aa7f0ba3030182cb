#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/keyboard_hook.hpp"

namespace kestrova::platform {

namespace {
struct Note {
  std::uint32_t keycode;
  bool press;
  std::chrono::steady_clock::time_point at;
};

constexpr auto NOTE_LIFETIME = std::chrono::seconds(1);

std::mutex& notes_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Note>& notes() {
  static std::vector<Note> n;
  return n;
}

void drop_old(std::vector<Note>& n, std::chrono::steady_clock::time_point now) {
  std::erase_if(n, [now](const Note& note) { return now - note.at > NOTE_LIFETIME; });
}
}  // namespace

void note_synthesized_key(std::uint32_t keycode, bool press) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(notes_mutex());
  drop_old(notes(), now);
  notes().push_back({keycode, press, now});
}

bool take_synthesized_key(std::uint32_t keycode, bool press) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(notes_mutex());
  auto& n = notes();
  drop_old(n, now);
  auto it = std::find_if(n.begin(), n.end(), [&](const Note& note) { return note.keycode == keycode && note.press == press; });
  if (it == n.end()) return false;
  const auto at = it->at;
  n.erase(it);
  if (press)
    std::erase_if(n, [&](const Note& note) { return note.keycode == keycode && !note.press && note.at <= at; });
  return true;
}

void withdraw_synthesized_key(std::uint32_t keycode, bool press) {
  std::lock_guard lock(notes_mutex());
  auto& n = notes();
  auto it = std::find_if(n.rbegin(), n.rend(), [&](const Note& note) { return note.keycode == keycode && note.press == press; });
  if (it != n.rend()) n.erase(std::next(it).base());
}

}  // namespace kestrova::platform
