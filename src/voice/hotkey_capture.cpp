#include "voice/hotkey_capture.hpp"

#include <utility>

namespace kestrova::voice {

using platform::KeyAction;
using platform::KeyVerdict;

HotkeyCapture::HotkeyCapture(Hotkeys& hotkeys, VoiceSession& session) : hotkeys_(hotkeys), session_(session) {
  hotkeys_.set_change_listener([this](const std::string& hotkey) { on_hotkey_changed(hotkey); });
}

void HotkeyCapture::on_hotkey_changed(const std::string& hotkey) {
  // A key-down of the old hotkey waits for a release that is no longer ours: its microphone
  // closes now.
  right_alt_down_.store(false);
  session_.drop_prepared_voice_input();
  if (auto* hook = hook_.load()) hook->want_right_alt(hotkey == RIGHT_ALT);
}

void HotkeyCapture::install_keyboard_hook(platform::KeyboardHook& hook, platform::RunOnMain run_on_main) {
  hook_.store(&hook);
  session_.set_recording_active_listener([&hook](bool active) { hook.want_escape(active); });
  if (!hook.install([this](const platform::HookKeyEvent& e) { return keyboard_hook_proc(e); }, std::move(run_on_main)))
    return;
  auto hotkey = hotkeys_.get_hotkey();
  hook.want_right_alt(hotkey && *hotkey == RIGHT_ALT);
  hook.want_escape(session_.recording_active());
}

KeyVerdict HotkeyCapture::keyboard_hook_proc(const platform::HookKeyEvent& event) {
  if (event.vk == platform::VK_ESCAPE_KEY) {
    if (event.injected) return KeyVerdict::Pass;
    // The key-down cancels, so RECORDING_ACTIVE is already false at its key-up: that release is
    // swallowed too, or the focused program would see a release without a press.
    if (event.action == KeyAction::Up && escape_down_.exchange(false)) return KeyVerdict::Swallow;
    if (!session_.recording_active()) return KeyVerdict::Pass;
    if (event.action == KeyAction::Down) {
      escape_down_.exchange(true);
      (void)session_.voice_input_cancel();
      return KeyVerdict::Swallow;
    }
    return event.action == KeyAction::Up ? KeyVerdict::Swallow : KeyVerdict::Pass;
  }
  const bool right_alt = event.vk == platform::VK_RMENU_KEY || (event.vk == platform::VK_MENU_KEY && event.extended);
  if (!right_alt) return KeyVerdict::Pass;
  auto hotkey = hotkeys_.get_hotkey();
  if (!hotkey || *hotkey != RIGHT_ALT || event.injected) return KeyVerdict::Pass;
  switch (event.action) {
    case KeyAction::Down:
      // The first key-down (not its repeats) opens the microphone for the start its release makes.
      if (!right_alt_down_.exchange(true)) session_.prepare_voice_input();
      return KeyVerdict::Swallow;
    case KeyAction::Up:
      // A release while recording toggles even when its key-down was not seen.
      if (right_alt_down_.exchange(false) || session_.recording_active()) session_.spawn_voice_toggle();
      return KeyVerdict::Swallow;
    case KeyAction::Other:
      break;
  }
  return KeyVerdict::Pass;
}

void HotkeyCapture::handle_hotkey_shortcut(std::string_view text) {
  auto current = hotkeys_.get_hotkey();
  if (!current) return;
  if (same_hotkey(text, *current)) session_.spawn_voice_toggle();
}

void HotkeyCapture::handle_hotkey_shortcut_pressed(std::string_view text) {
  auto current = hotkeys_.get_hotkey();
  if (current && same_hotkey(text, *current)) session_.prepare_voice_input();
}

}  // namespace kestrova::voice
