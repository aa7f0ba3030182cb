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

bool is_windows_desktop_shell_class(std::string_view class_name) {
  std::string name = text::trim(class_name);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> shell_classes{"progman", "workerw", "shell_traywnd",
                                                                 "shelldll_defview", "syslistview32"};
  return std::find(shell_classes.begin(), shell_classes.end(), name) != shell_classes.end();
}

}  // namespace kestrova::platform
