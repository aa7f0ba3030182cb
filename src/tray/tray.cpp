#include "tray/tray.hpp"

#include <string>

#include "common/text.hpp"
#include "tray/tray_picture.hpp"

namespace kestrova::tray {

std::string tray_status_tooltip(std::string_view text) {
  const std::string trimmed = text::trim(text);
  return trimmed.empty() ? std::string("Kestrova") : "Kestrova - " + trimmed;
}

Tray::Tray(TrayMenu& menu, std::function<void()> toggle_settings_window)
    : menu_(menu), toggle_settings_window_(std::move(toggle_settings_window)) {}

Status Tray::create_tray_icon(const platform::MakeTrayIcon& make) {
  auto built = make(tray_picture(0), std::string(tray_tooltip(0)),
                    [this](const platform::TrayIconEvent& e) { on_tray_icon_event(e); });
  if (!built) return fail(built.error());
  std::shared_ptr<platform::TrayIcon> old;
  {
    std::lock_guard lock(icon_mutex_);
    old = std::exchange(icon_, std::move(*built));
  }
  return {};  // `old` goes away here, outside the lock
}

void Tray::on_tray_icon_event(const platform::TrayIconEvent& event) {
  using K = platform::TrayIconEvent::Kind;
  if (event.kind == K::Click && event.button == platform::MouseButton::Right &&
      event.state == platform::ButtonState::Released) {
    const auto& r = event.icon_rect;
    (void)menu_.show_tray_menu_at(r.x + r.width * 0.5, r.y + r.height * 0.5);
  } else if (event.kind == K::DoubleClick && event.button == platform::MouseButton::Left) {
    if (toggle_settings_window_) toggle_settings_window_();
  }
}

std::shared_ptr<platform::TrayIcon> Tray::icon() const {
  std::lock_guard lock(icon_mutex_);
  return icon_;
}

void Tray::set_tray_state(TrayState tray_state) {
  auto icon = this->icon();
  if (!icon) return;
  const int state = static_cast<int>(tray_state);
  // Redrawn on every call: nothing remembers the state.
  icon->set_picture(tray_picture(state));
  icon->set_tooltip(tray_tooltip(state));
}

void Tray::set_tray_status_text(std::string_view text) {
  auto icon = this->icon();
  if (!icon) return;
  icon->set_tooltip(tray_status_tooltip(text));
}

}  // namespace kestrova::tray
