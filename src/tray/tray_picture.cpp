#include "tray/tray_picture.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kestrova::tray {

namespace {

constexpr std::array<TrayStateStyle, 4> STYLES = {{
    {{218, 218, 224}, {142, 142, 147}, "Kestrova - 待配置，右键打开菜单"},
    {{255, 224, 156}, {255, 159, 10}, "Kestrova - 需处理，右键打开菜单"},
    {{178, 248, 207}, {88, 214, 141}, "Kestrova - 已连通，双击打开设置"},
    {{255, 205, 199}, {255, 69, 58}, "Kestrova - 错误，右键打开菜单"},
}};

constexpr double CENTRE = 16.0;

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Source over destination with straight alpha, in single precision as the picture is defined.
void blend(std::uint8_t* px, const std::array<float, 3>& source, float as) {
  const float ad = static_cast<float>(px[3]) / 255.0f;
  const float ao = (1.0f - as) * ad + as;
  if (ao <= FLT_EPSILON) return;
  for (int i = 0; i < 3; ++i) {
    const float value = ((static_cast<float>(px[i]) / 255.0f) * ad * (1.0f - as) + source[i] * as) / ao * 255.0f;
    px[i] = to_byte(value);
  }
  px[3] = to_byte(ao * 255.0f);
}

std::uint8_t* pixel(platform::RgbaImage& image, int x, int y) {
  return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

}  // namespace

const TrayStateStyle& tray_state_style(int state) {
  return STYLES[state >= 0 && state < static_cast<int>(STYLES.size()) ? state : 0];
}

std::string_view tray_tooltip(int state) { return tray_state_style(state).tooltip; }

void fill_disc(platform::RgbaImage& image, double radius, Rgb colour) {
  const std::array<float, 3> source = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double dx = x + 0.5 - CENTRE;
      const double dy = y + 0.5 - CENTRE;
      if (dx * dx + dy * dy <= radius * radius) blend(pixel(image, x, y), source, 1.0f);
    }
}

void fill_rounded_rect(platform::RgbaImage& image, double left, double top, double right, double bottom,
                       double corner_radius, std::uint8_t alpha) {
  static constexpr std::array<float, 3> BAR = {246.0f / 255.0f, 1.0f, 250.0f / 255.0f};
  const double r = std::min({corner_radius, (right - left) * 0.5, (bottom - top) * 0.5});
  const double core_left = left + r, core_right = right - r;
  const double core_top = top + r, core_bottom = bottom - r;
  const float as = static_cast<float>(alpha) / 255.0f;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double dx = px - std::clamp(px, core_left, core_right);
      const double dy = py - std::clamp(py, core_top, core_bottom);
      if (dx * dx + dy * dy <= r * r) blend(pixel(image, x, y), BAR, as);
    }
}

platform::RgbaImage render_tray_icon(int state) {
  const auto& style = tray_state_style(state);
  platform::RgbaImage image{TRAY_ICON_SIZE, TRAY_ICON_SIZE,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(TRAY_ICON_SIZE) * TRAY_ICON_SIZE * 4, 0)};
  fill_disc(image, 16.0, style.outer);
  fill_disc(image, 13.5, style.inner);
  fill_rounded_rect(image, 14.8, 7.0, 17.2, 25.0, 1.2, 232);
  fill_rounded_rect(image, 10.2, 11.2, 12.5, 20.8, 1.1, 204);
  fill_rounded_rect(image, 19.5, 11.2, 21.8, 20.8, 1.1, 204);
  return image;
}

}  // namespace kestrova::tray
