#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray_icon.hpp"

namespace kestrova::fakes {

// A tray icon that keeps its picture and tooltip and counts the changes. Its host asks for 32 x 32.
class FakeTrayIcon final : public platform::TrayIcon {
 public:
  void set_picture(platform::DrawTrayPicture draw) override {
    std::lock_guard lock(mutex_);
    draw_ = std::move(draw);
    calls_.push_back("picture");
  }
  void set_tooltip(std::string_view text) override {
    std::lock_guard lock(mutex_);
    tooltip_ = std::string(text);
    calls_.push_back("tooltip " + tooltip_);
  }
  std::optional<platform::PhysicalRect> geometry() const override { return rect; }

  // The picture at `size` pixels, drawn now.
  platform::RgbaImage picture(int size = 32) const {
    std::lock_guard lock(mutex_);
    return draw_ ? draw_(size) : platform::RgbaImage{};
  }
  std::string tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::optional<platform::PhysicalRect> rect;
  platform::TrayIconHandler handler;  // what the icon was built with

 private:
  mutable std::mutex mutex_;
  platform::DrawTrayPicture draw_;
  std::string tooltip_;
  std::vector<std::string> calls_;
};

// A MakeTrayIcon that builds `icon` with the given picture and tooltip, or fails with `error`.
inline platform::MakeTrayIcon make_fake_tray_icon(std::shared_ptr<FakeTrayIcon> icon, std::string error = {}) {
  return [icon, error](platform::DrawTrayPicture picture, std::string tooltip,
                       platform::TrayIconHandler handler) -> Result<std::shared_ptr<platform::TrayIcon>> {
    if (!error.empty()) return fail(error);
    icon->set_picture(std::move(picture));
    icon->set_tooltip(tooltip);
    icon->handler = std::move(handler);
    return icon;
  };
}

}  // namespace kestrova::fakes
