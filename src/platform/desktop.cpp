#include "platform/desktop.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace kestrova::platform {

KeySynthesizer::KeySynthesizer(std::unique_ptr<KeyInjector> injector) : injector_(std::move(injector)) {}

KeySynthesizer::~KeySynthesizer() {
  // Let up what is still held, newest first; nothing more can be done about a failure here.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    KeyEvent up{*it, false};
    (void)injector_->send(std::span(&up, 1));
  }
}

Status KeySynthesizer::press(std::uint16_t virtual_key) {
  // Counted as held before sending: a failed send may still have pressed it.
  if (std::find(held_.begin(), held_.end(), virtual_key) == held_.end()) held_.push_back(virtual_key);
  KeyEvent down{virtual_key, true};
  return injector_->send(std::span(&down, 1));
}

Status KeySynthesizer::release(std::uint16_t virtual_key) {
  KeyEvent up{virtual_key, false};
  auto sent = injector_->send(std::span(&up, 1));
  if (sent) std::erase(held_, virtual_key);
  return sent;
}

Status KeySynthesizer::click(std::uint16_t virtual_key) {
  std::array<KeyEvent, 2> events{KeyEvent{virtual_key, true}, KeyEvent{virtual_key, false}};
  auto sent = injector_->send(events);
  // The down may have gone out without the up.
  if (!sent && std::find(held_.begin(), held_.end(), virtual_key) == held_.end()) held_.push_back(virtual_key);
  return sent;
}

namespace {
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct TerminalClass {
  std::string_view name;  // lower case
  PasteKeys keys;
};

// Terminal emulators paste with Ctrl+Shift+V, xterm and rxvt with Shift+Insert; in a shell a
// stray Ctrl+V is quoted-insert and eats the next key.
constexpr TerminalClass TERMINAL_CLASSES[] = {
    {"xterm", PasteKeys::ShiftInsert},
    {"uxterm", PasteKeys::ShiftInsert},
    {"urxvt", PasteKeys::ShiftInsert},
    {"rxvt", PasteKeys::ShiftInsert},
    {"gnome-terminal", PasteKeys::CtrlShiftV},
    {"gnome-terminal-server", PasteKeys::CtrlShiftV},
    {"org.gnome.terminal", PasteKeys::CtrlShiftV},
    {"kgx", PasteKeys::CtrlShiftV},
    {"org.gnome.console", PasteKeys::CtrlShiftV},
    {"org.gnome.ptyxis", PasteKeys::CtrlShiftV},
    {"ptyxis", PasteKeys::CtrlShiftV},
    {"konsole", PasteKeys::CtrlShiftV},
    {"org.kde.konsole", PasteKeys::CtrlShiftV},
    {"xfce4-terminal", PasteKeys::CtrlShiftV},
    {"lxterminal", PasteKeys::CtrlShiftV},
    {"mate-terminal", PasteKeys::CtrlShiftV},
    {"qterminal", PasteKeys::CtrlShiftV},
    {"terminator", PasteKeys::CtrlShiftV},
    {"tilix", PasteKeys::CtrlShiftV},
    {"com.gexperts.tilix", PasteKeys::CtrlShiftV},
    {"kitty", PasteKeys::CtrlShiftV},
    {"alacritty", PasteKeys::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteKeys::CtrlShiftV},
    {"wezterm", PasteKeys::CtrlShiftV},
    {"sakura", PasteKeys::CtrlShiftV},
    {"terminology", PasteKeys::CtrlShiftV},
    {"guake", PasteKeys::CtrlShiftV},
    {"tilda", PasteKeys::CtrlShiftV},
    {"roxterm", PasteKeys::CtrlShiftV},
    {"st", PasteKeys::CtrlShiftV},
    {"st-256color", PasteKeys::CtrlShiftV},
    {"termite", PasteKeys::CtrlShiftV},
    {"cool-retro-term", PasteKeys::CtrlShiftV},
    {"io.elementary.terminal", PasteKeys::CtrlShiftV},
    {"deepin-terminal", PasteKeys::CtrlShiftV},
    {"hyper", PasteKeys::CtrlShiftV},
    {"tabby", PasteKeys::CtrlShiftV},
};

const TerminalClass* terminal_class(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& t : TERMINAL_CLASSES)
    if (t.name == lower) return &t;
  return nullptr;
}
}  // namespace

bool is_windows_desktop_shell_class(std::string_view class_name) {
  const std::string name = ascii_lower(text::trim(class_name));
  static constexpr std::array<std::string_view, 5> shell_classes{"progman", "workerw", "shell_traywnd",
                                                                 "shelldll_defview", "syslistview32"};
  return std::find(shell_classes.begin(), shell_classes.end(), name) != shell_classes.end();
}

PasteKeys x11_paste_keys(std::string_view instance_name, std::string_view class_name) {
  if (const auto* t = terminal_class(class_name)) return t->keys;
  if (const auto* t = terminal_class(instance_name)) return t->keys;
  return PasteKeys::CtrlV;
}

}  // namespace kestrova::platform
