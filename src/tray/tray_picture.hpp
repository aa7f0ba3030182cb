#pragma once
// The tray picture, drawn in code: two concentric discs in the state's colours and three light
// bars, 32 x 32 RGBA. TrayState: 0 to be configured, 1 needs action, 2 connected, 3 error.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/tray_icon.hpp"

namespace kestrova::tray {

inline constexpr int TRAY_ICON_SIZE = 32;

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

platform::RgbaImage render_tray_icon(int state);
// An opaque disc centred on the image.
void fill_disc(platform::RgbaImage& image, double radius, Rgb colour);
// A bar of the near-white bar colour blended at alpha / 255.
void fill_rounded_rect(platform::RgbaImage& image, double left, double top, double right, double bottom,
                       double corner_radius, std::uint8_t alpha);

}  // namespace kestrova::tray
