#include "tray/tray_menu.hpp"

#include <algorithm>
#include <cstdint>

#include "common/rounding.hpp"

namespace kestrova::tray {

namespace {
bool holds(const platform::PhysicalRect& area, std::int64_t px, std::int64_t py) {
  return area.x <= px && px <= static_cast<std::int64_t>(area.x) + area.width && area.y <= py &&
         py <= static_cast<std::int64_t>(area.y) + area.height;
}
}  // namespace

platform::PhysicalPoint tray_menu_position(double x, double y, const std::vector<platform::MonitorInfo>& monitors,
                                           const std::optional<platform::MonitorInfo>& primary) {
  const std::int32_t px = round_to_i32(x);
  const std::int32_t py = round_to_i32(y);
  std::optional<platform::MonitorInfo> monitor;
  auto it = std::find_if(monitors.begin(), monitors.end(),
                         [&](const platform::MonitorInfo& m) { return holds(m.work_area, px, py); });
  if (it != monitors.end()) monitor = *it;
  else monitor = primary;
  if (!monitor) return {px, round_to_i32(y - TRAY_MENU_OFFSET)};
  // Trays usually sit at the right end of a bottom panel: a menu starting at the icon's centre
  // would reach past the screen, and with it the only way to quit.
  const auto& area = monitor->work_area;
  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  const std::int64_t width = std::llround(TRAY_MENU_WIDTH * scale);
  const std::int64_t height = std::llround(TRAY_MENU_HEIGHT * scale);
  const std::int64_t right = static_cast<std::int64_t>(area.x) + area.width;
  const std::int64_t bottom = static_cast<std::int64_t>(area.y) + area.height;
  const std::int64_t left = std::max<std::int64_t>(area.x, std::min<std::int64_t>(px, right - width));
  const std::int64_t top = std::max<std::int64_t>(area.y, bottom - std::max<std::int64_t>(TRAY_MENU_OFFSET, height));
  return {saturate_i32(left), saturate_i32(top)};
}

Status TrayMenu::create_tray_menu_window(const BuildWindow& build) {
  if (window_.load()) return {};
  auto built = build();
  if (!built) return fail(built.error());
  if (!*built) return fail("failed to create tray menu window");
  platform::Window* w = *built;
  w->set_focus_listener([w](bool focused) {
    if (!focused) w->hide();
  });
  window_.store(w);
  return {};
}

Status TrayMenu::show_tray_menu_at(double x, double y) {
  auto* w = window_.load();
  if (!w) return fail("tray menu window is missing");
  w->set_position(tray_menu_position(x, y, w->available_monitors(), w->primary_monitor()));
  // A second right click while open moves and focuses it again; it does not toggle.
  w->show();
  w->set_focus();
  return {};
}

Status TrayMenu::hide_tray_menu_window() {
  if (auto* w = window_.load()) w->hide();
  return {};
}

}  // namespace kestrova::tray
