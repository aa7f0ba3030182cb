#pragma once
// The tray menu: a small web window placed near the tray icon, shown and focused on a right
// click, hidden as soon as it loses the focus.
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "platform/window.hpp"

namespace kestrova::tray {

// Physical pixels between the bottom of the work area and the top of the shown menu.
inline constexpr int TRAY_MENU_OFFSET = 58;
// The menu window's size in logical pixels.
inline constexpr int TRAY_MENU_WIDTH = 100;
inline constexpr int TRAY_MENU_HEIGHT = 58;

// Top-left corner of the menu for an icon centre (x, y) on the first monitor whose work area
// holds the point (edges included), else the primary monitor: at the icon's x, TRAY_MENU_OFFSET
// above the work area's bottom, then moved left and up as far as the whole menu (its size at the
// monitor's scale factor) needs to stay inside the work area, never past its left or top edge.
// Without any monitor: at the icon's x, TRAY_MENU_OFFSET above the icon.
platform::PhysicalPoint tray_menu_position(double x, double y, const std::vector<platform::MonitorInfo>& monitors,
                                           const std::optional<platform::MonitorInfo>& primary);

class TrayMenu {
 public:
  using BuildWindow = std::function<Result<platform::Window*>()>;

  // Builds the window unless it exists and hides it whenever it loses the focus. Main thread.
  Status create_tray_menu_window(const BuildWindow& build);
  platform::Window* window() const { return window_.load(); }

  // Moves, shows and focuses the menu; "tray menu window is missing" before it exists.
  Status show_tray_menu_at(double x, double y);
  // Succeeds when the window does not exist.
  Status hide_tray_menu_window();

 private:
  std::atomic<platform::Window*> window_{nullptr};
};

}  // namespace kestrova::tray
