#pragma once
// The program's icon in the notification area: a picture drawn from RGBA pixels at the size the
// tray host asks for, a tooltip, and the mouse events on it. No native menu.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/window.hpp"

namespace kestrova::platform {

// Rows top first, each pixel red, green, blue, alpha (straight alpha).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Draws the picture as a square image of `size` pixels (at least 1). The back end calls it with
// the size its tray host gives the icon, on the main thread, at once and again whenever that size
// changes, so it must stay callable as long as the icon shows it.
using DrawTrayPicture = std::function<RgbaImage(int size)>;

// Other: any button beyond the three (back, forward, ...).
enum class MouseButton { Left, Middle, Right, Other };
enum class ButtonState { Pressed, Released };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;  // for Click
  // The icon's rectangle on the screen (physical pixels) when the event happened.
  PhysicalRect icon_rect;
};

using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

class TrayIcon {
 public:
  // Dropping the icon removes it from the notification area. Drop the last handle on the main
  // thread.
  virtual ~TrayIcon() = default;
  // Both may be called from any thread: they run on the main thread, and a call from another
  // thread waits for it. Failures leave the icon as it was.
  virtual void set_picture(DrawTrayPicture picture) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  // Where the icon is now (physical pixels), if the tray host placed it.
  virtual std::optional<PhysicalRect> geometry() const = 0;
};

// Builds and shows an icon. Main thread. The handler runs on the main thread for every mouse
// event on the icon, as long as the icon lives.
using MakeTrayIcon = std::function<Result<std::shared_ptr<TrayIcon>>(DrawTrayPicture picture, std::string tooltip,
                                                                      TrayIconHandler handler)>;

}  // namespace kestrova::platform
