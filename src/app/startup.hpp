#pragma once
// The start-up step and the hand-over of released global shortcuts.
#include <functional>
#include <string>

#include "common/result.hpp"
#include "platform/global_shortcuts.hpp"

namespace kestrova::app {

// The steps of setup_app, each supplied by its module. An empty step (a module not built in) is
// skipped.
struct SetupSteps {
  std::function<Status()> create_indicator_window;
  std::function<Status()> create_tray_menu_window;
  std::function<Status()> create_tray_icon;
  std::function<void()> install_keyboard_hook;
  std::function<Status()> register_saved_hotkey;      // its error is ignored
  std::function<bool()> get_startup_hidden_panel;
  std::function<Status()> show_settings_window;       // its error is ignored
};

// Runs the steps in this order: indicator window, tray-menu window, tray icon (the first error of
// these three is returned and nothing after it runs), keyboard hook, saved hotkey, then shows the
// settings window unless the preferences ask for a hidden start. Main thread, once.
Status setup_app(const SetupSteps& steps);

inline constexpr std::string_view SETUP_FAILED_PREFIX = "Failed to setup app: ";

// The global-shortcut handler: a release hands the canonical text on; a press does nothing.
void on_global_shortcut(const std::string& canonical, platform::ShortcutState state,
                        const std::function<void(const std::string&)>& handle_hotkey_shortcut);

}  // namespace kestrova::app
