#pragma once
// The tray icon: its picture and tooltip for the readiness state, and its two click actions.
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/ports.hpp"
#include "common/result.hpp"
#include "platform/tray_icon.hpp"
#include "tray/tray_menu.hpp"

namespace kestrova::tray {

// Tooltip for a status text: "Kestrova - " and the trimmed text, or "Kestrova" when it is empty.
std::string tray_status_tooltip(std::string_view text);

class Tray final : public TrayStatus {
 public:
  // `toggle_settings_window` hides the settings window when it is visible and shows it otherwise.
  Tray(TrayMenu& menu, std::function<void()> toggle_settings_window);

  // Builds the icon in state 0. Main thread.
  Status create_tray_icon(const platform::MakeTrayIcon& make);
  // Right-button release: the menu at the icon's centre. Left double click: the settings window.
  void on_tray_icon_event(const platform::TrayIconEvent& event);

  // Any thread; nothing happens before the icon exists. May wait for the main thread, so the
  // icon lock is held only to take a handle, never while the icon changes.
  void set_tray_state(TrayState state) override;
  void set_tray_status_text(std::string_view text) override;

 private:
  std::shared_ptr<platform::TrayIcon> icon() const;

  TrayMenu& menu_;
  std::function<void()> toggle_settings_window_;
  mutable std::mutex icon_mutex_;  // TRAY_ICON
  std::shared_ptr<platform::TrayIcon> icon_;
};

}  // namespace kestrova::tray
