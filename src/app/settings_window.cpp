#include "app/settings_window.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {
Result<platform::Window*> settings(platform::Shell& shell) {
  platform::Window* w = shell.window(platform::SETTINGS_WINDOW);
  if (!w) return fail(std::string(SETTINGS_WINDOW_MISSING));
  return w;
}

}  // namespace

platform::WindowSpec settings_window_spec() {
  platform::WindowSpec s;
  s.label = std::string(platform::SETTINGS_WINDOW);
  s.page = "index.html";
  s.title = "Kestrova";
  s.width = SETTINGS_WINDOW_WIDTH;
  s.height = SETTINGS_WINDOW_INITIAL_HEIGHT;
  s.kind = platform::WindowKind::Normal;
  s.centered = true;
  // Closing through the window manager must not lose the program's only way into its settings.
  s.hide_on_close = true;
  s.focus_events = true;
  return s;
}

double settings_window_height(double content_height) {
  double h = std::ceil(content_height);
  if (std::isnan(h)) h = SETTINGS_CONTENT_MIN_HEIGHT;
  h = std::clamp(h, SETTINGS_CONTENT_MIN_HEIGHT, SETTINGS_CONTENT_MAX_HEIGHT);
  return h + SETTINGS_FRAME_ALLOWANCE;
}

Status show_settings_window(platform::Shell& shell) {
  auto w = settings(shell);
  if (!w) return fail(w.error());
  (*w)->show();
  (*w)->unminimize();
  (*w)->set_focus();
  return {};
}

Status toggle_settings_window(platform::Shell& shell) {
  auto w = settings(shell);
  if (!w) return fail(w.error());
  if ((*w)->is_visible()) {
    (*w)->hide();
    return {};
  }
  return show_settings_window(shell);
}

Status resize_settings_window(platform::Shell& shell, double content_height) {
  auto w = settings(shell);
  if (!w) return fail(w.error());
  (*w)->set_size(SETTINGS_WINDOW_WIDTH, settings_window_height(content_height));
  return {};
}

Status dismiss_settings_window(platform::Shell& shell) {
  auto w = settings(shell);
  if (!w) return fail(w.error());
  (*w)->hide();
  return {};
}

Status tray_menu_open_settings(platform::Shell& shell, const std::function<Status()>& hide_tray_menu_window) {
  if (hide_tray_menu_window) {
    if (auto r = hide_tray_menu_window(); !r) return r;
  }
  return show_settings_window(shell);
}

Status emit_setup_required(platform::Shell& shell, std::string_view message) {
  // The event goes out even when the window could not be shown: the page may still be there.
  Status shown = show_settings_window(shell);
  shell.emit(SETUP_REQUIRED_EVENT, json::OrderedJson(std::string(message)));
  return shown;
}

void add_settings_window_commands(CommandTable& t, platform::Shell& shell, std::function<Status()> hide_tray_menu) {
  t.add({"resize_settings_window", Runs::Main, {{"height", ArgType::Number}}, [&shell](const json::Json& a) {
           return status_result(resize_settings_window(shell, a.at("height").get<double>()));
         }});
  t.add({"dismiss_settings_window", Runs::Main, {},
         [&shell](const json::Json&) { return status_result(dismiss_settings_window(shell)); }});
  t.add({"tray_menu_open_settings", Runs::Main, {}, [&shell, hide = std::move(hide_tray_menu)](const json::Json&) {
           return status_result(tray_menu_open_settings(shell, hide));
         }});
}

}  // namespace kestrova::app
