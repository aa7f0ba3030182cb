#include "app/dispatch.hpp"

#include <algorithm>
#include <array>

#include "platform/shell.hpp"

namespace kestrova::app {

namespace {
constexpr std::array<std::string_view, 4> INDICATOR_COMMANDS = {"get_audio_preferences", "voice_input_get_status",
                                                                 "voice_input_toggle", "voice_input_cancel"};
constexpr std::array<std::string_view, 3> TRAY_MENU_COMMANDS = {"hide_tray_menu_window", "tray_menu_open_settings",
                                                                "tray_menu_quit"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

bool command_allowed(std::string_view window, std::string_view command) {
  if (window == "settings") return true;
  if (window == "indicator") return contains(INDICATOR_COMMANDS, command);
  if (window == "tray-menu") return contains(TRAY_MENU_COMMANDS, command);
  return false;
}

bool shell_operation_allowed(std::string_view window, std::string_view op) {
  if (window != "settings" && window != "indicator") return false;
  // Never the clipboard, global shortcuts, or window changes other than moving.
  if (starts_with(op, "plugin:clipboard") || starts_with(op, "plugin:global-shortcut")) return false;
  if (op == "plugin:app|version") return true;
  if (op == "plugin:window|outer_position" || op == "plugin:window|scale_factor" || op == "plugin:window|set_position")
    return true;
  if (op == "plugin:autostart|is_enabled" || op == "plugin:autostart|enable" || op == "plugin:autostart|disable")
    return true;
  // Links open only from the settings window.
  if (op == "plugin:opener|open_url") return window == "settings";
  return false;
}

std::span<const std::string_view> windows_listening_to(std::string_view event) {
  using platform::INDICATOR_WINDOW, platform::SETTINGS_WINDOW;
  static constexpr std::array<std::string_view, 2> BOTH{SETTINGS_WINDOW, INDICATOR_WINDOW};
  static constexpr std::array<std::string_view, 1> SETTINGS{SETTINGS_WINDOW};
  static constexpr std::array<std::string_view, 1> INDICATOR{INDICATOR_WINDOW};
  if (event == "indicator-status" || event == "voice-input-volume") return BOTH;
  if (event == "setup-required" || event == "usage-stats-updated") return SETTINGS;
  if (event == "audio-preferences-changed") return INDICATOR;
  return {};
}

std::string not_found_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_allowed_error(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

bool dispatch_command(const CommandTable& table, Runtime& runtime, std::string_view name, const json::Json& args,
                      std::string_view window, Reply reply) {
  const CommandRow* row = table.find(name);
  if (!row) return false;
  if (!command_allowed(window, name)) {
    reply(fail(not_allowed_error(name)));
    return true;
  }
  auto read = read_command_args(*row, args);
  if (!read) {
    reply(fail(read.error()));
    return true;
  }
  if (row->runs == Runs::Main) {
    reply(row->body(*read));
    return true;
  }
  auto run = [body = row->body, a = std::move(*read), reply = std::move(reply)] { reply(body(a)); };
  if (row->runs == Runs::Serial) runtime.spawn_serial(std::move(run));
  else runtime.spawn(std::move(run));
  return true;
}

}  // namespace kestrova::app
