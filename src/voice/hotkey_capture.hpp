#pragma once
// Key presses to voice-input toggles: the keyboard hook procedure (Right Alt, Escape) and the
// released global shortcut.
#include <atomic>
#include <string_view>

#include "platform/keyboard_hook.hpp"
#include "voice/hotkey.hpp"
#include "voice/voice_session.hpp"

namespace kestrova::voice {

class HotkeyCapture {
 public:
  // Follows the hotkey's changes: the hook's keys, and a microphone opened for the old hotkey.
  HotkeyCapture(Hotkeys& hotkeys, VoiceSession& session);

  // Installs the procedure and keeps the hook's wanted keys in step with the hotkey and with
  // RECORDING_ACTIVE. Failures are not reported: Right Alt and Escape handling is then absent.
  void install_keyboard_hook(platform::KeyboardHook& hook, platform::RunOnMain run_on_main);

  // Swallows Right Alt while the hotkey is "right_alt" (toggling on each release) and Escape
  // while a recording runs (cancelling on key-down); passes every other event.
  platform::KeyVerdict keyboard_hook_proc(const platform::HookKeyEvent& event);

  // A released global shortcut, from the facility's thread.
  void handle_hotkey_shortcut(std::string_view text);
  // A registered shortcut went down: when it is ours, the microphone opens for its release.
  void handle_hotkey_shortcut_pressed(std::string_view text);

 private:
  void on_hotkey_changed(const std::string& hotkey);

  Hotkeys& hotkeys_;
  VoiceSession& session_;
  std::atomic<bool> right_alt_down_{false};  // RIGHT_ALT_DOWN
  std::atomic<bool> escape_down_{false};     // a swallowed Escape key-down whose release is pending
  std::atomic<platform::KeyboardHook*> hook_{nullptr};
};

}  // namespace kestrova::voice
