#include "app/window_layouts.hpp"

#include "tray/tray_menu.hpp"

namespace kestrova::app {

platform::WindowSpec indicator_window_spec() {
  platform::WindowSpec s;
  s.label = std::string(platform::INDICATOR_WINDOW);
  s.page = "index.html?window=indicator";
  s.width = 190;
  s.height = 120;
  s.kind = platform::WindowKind::Overlay;
  s.ignore_cursor_events = true;
  s.focus_events = true;
  return s;
}

platform::WindowSpec tray_menu_window_spec() {
  platform::WindowSpec s;
  s.label = std::string(platform::TRAY_MENU_WINDOW);
  s.page = "index.html?window=tray-menu";
  s.width = tray::TRAY_MENU_WIDTH;
  s.height = tray::TRAY_MENU_HEIGHT;
  s.kind = platform::WindowKind::Menu;
  s.hide_on_close = true;
  return s;
}

}  // namespace kestrova::app
