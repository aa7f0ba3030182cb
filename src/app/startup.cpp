#include "app/startup.hpp"

namespace kestrova::app {

Status setup_app(const SetupSteps& s) {
  for (const auto* create : {&s.create_indicator_window, &s.create_tray_menu_window, &s.create_tray_icon}) {
    if (!*create) continue;
    if (auto r = (*create)(); !r) return r;
  }
  if (s.install_keyboard_hook) s.install_keyboard_hook();
  if (s.register_saved_hotkey) (void)s.register_saved_hotkey();
  bool hidden = s.get_startup_hidden_panel ? s.get_startup_hidden_panel() : false;
  if (!hidden && s.show_settings_window) (void)s.show_settings_window();
  return {};
}

void on_global_shortcut(const std::string& canonical, platform::ShortcutState state,
                        const std::function<void(const std::string&)>& handle_hotkey_shortcut) {
  if (state != platform::ShortcutState::Released || !handle_hotkey_shortcut) return;
  handle_hotkey_shortcut(canonical);
}

}  // namespace kestrova::app
