#pragma once
// The tray picture, drawn in code: two concentric discs in the state's colours and three light
// bars, RGBA. Its geometry is laid out on 32 x 32 pixels and scaled to any square size, so a tray
// host that asks for another size gets a whole picture rather than a cropped or resampled one.
// TrayState: 0 to be configured, 1 needs action, 2 connected, 3 error.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/tray_icon.hpp"

namespace kestrova::tray {

inline constexpr int TRAY_ICON_SIZE = 32;
inline constexpr int TRAY_ICON_MAX_SIZE = 1024;

struct Rgb {
  std::uint8_t r, g, b;
};

struct TrayStateStyle {
  Rgb outer;
  Rgb inner;
  std::string_view tooltip;
};

// The style of a state; anything outside 0..3 gets that of state 0.
const TrayStateStyle& tray_state_style(int state);
std::string_view tray_tooltip(int state);

// The picture of a state as a `size` x `size` image; a size outside 1..TRAY_ICON_MAX_SIZE draws
// the 32 x 32 one.
platform::RgbaImage render_tray_icon(int state, int size = TRAY_ICON_SIZE);
// What a tray icon draws for a state, at whatever size its host asks for.
platform::DrawTrayPicture tray_picture(int state);
// An opaque disc centred on the image.
void fill_disc(platform::RgbaImage& image, double radius, Rgb colour);
// A bar of the near-white bar colour blended at alpha / 255.
void fill_rounded_rect(platform::RgbaImage& image, double left, double top, double right, double bottom,
                       double corner_radius, std::uint8_t alpha);

}  // namespace kestrova::tray
