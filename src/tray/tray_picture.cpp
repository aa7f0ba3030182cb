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
  const double cx = image.width * 0.5, cy = image.height * 0.5;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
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

platform::RgbaImage render_tray_icon(int state, int size) {
  if (size < 1 || size > TRAY_ICON_MAX_SIZE) size = TRAY_ICON_SIZE;
  const auto& style = tray_state_style(state);
  platform::RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  // Every length is scaled from the 32-pixel layout; at 32 the factor is exactly 1, so that
  // picture is the one the layout describes, bit for bit.
  const double k = size / static_cast<double>(TRAY_ICON_SIZE);
  fill_disc(image, 16.0 * k, style.outer);
  fill_disc(image, 13.5 * k, style.inner);
  fill_rounded_rect(image, 14.8 * k, 7.0 * k, 17.2 * k, 25.0 * k, 1.2 * k, 232);
  fill_rounded_rect(image, 10.2 * k, 11.2 * k, 12.5 * k, 20.8 * k, 1.1 * k, 204);
  fill_rounded_rect(image, 19.5 * k, 11.2 * k, 21.8 * k, 20.8 * k, 1.1 * k, 204);
  return image;
}

platform::DrawTrayPicture tray_picture(int state) {
  return [state](int size) { return render_tray_icon(state, size); };
}

}  // namespace kestrova::tray
