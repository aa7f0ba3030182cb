#pragma once
// The settings window: its configuration and the operations the page, the tray and start-up use.
#include <functional>
#include <string_view>

#include "common/command_table.hpp"
#include "common/result.hpp"
#include "platform/shell.hpp"

namespace kestrova::app {

inline constexpr double SETTINGS_WINDOW_WIDTH = 354.0;
inline constexpr double SETTINGS_WINDOW_INITIAL_HEIGHT = 158.0;
inline constexpr double SETTINGS_CONTENT_MIN_HEIGHT = 150.0;
inline constexpr double SETTINGS_CONTENT_MAX_HEIGHT = 560.0;
inline constexpr double SETTINGS_FRAME_ALLOWANCE = 2.0;
inline constexpr std::string_view SETTINGS_WINDOW_MISSING = "settings window is missing";
inline constexpr std::string_view SETUP_REQUIRED_EVENT = "setup-required";

platform::WindowSpec settings_window_spec();

// Window height for a measured content height: rounded up, clamped to 150..560, plus 2.
double settings_window_height(double content_height);

// Every operation answers SETTINGS_WINDOW_MISSING when the window does not exist. Any thread.
Status show_settings_window(platform::Shell& shell);  // shows, restores, focuses; also when visible
Status toggle_settings_window(platform::Shell& shell);
Status resize_settings_window(platform::Shell& shell, double content_height);
Status dismiss_settings_window(platform::Shell& shell);
// Hides the tray menu first; its error is returned and the settings window is not shown.
Status tray_menu_open_settings(platform::Shell& shell, const std::function<Status()>& hide_tray_menu_window);
// Shows the window, then broadcasts "setup-required" with the message as a JSON string, also
// when showing failed (that error is answered).
Status emit_setup_required(platform::Shell& shell, std::string_view message);

// Rows of resize_settings_window, dismiss_settings_window and tray_menu_open_settings.
void add_settings_window_commands(CommandTable& table, platform::Shell& shell,
                                  std::function<Status()> hide_tray_menu_window);

}  // namespace kestrova::app
