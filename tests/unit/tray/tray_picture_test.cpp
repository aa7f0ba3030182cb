#include "tray/tray_picture.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kestrova::tray {
namespace {

using Pixel = std::array<int, 4>;

Pixel at(const platform::RgbaImage& img, int x, int y) {
  const auto* p = img.pixels.data() + (y * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
Pixel opaque(Rgb c) { return {c.r, c.g, c.b, 255}; }

TEST(TrayPicture, EveryStateHasDiscsAndTransparentCorners) {
  for (int state = 0; state < 4; ++state) {
    const auto img = render_tray_icon(state);
    ASSERT_EQ(img.width, 32);
    ASSERT_EQ(img.height, 32);
    ASSERT_EQ(img.pixels.size(), 4096u);
    const auto& style = tray_state_style(state);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {3, 3}, {28, 28}, {4, 1}})
      EXPECT_EQ(at(img, x, y), (Pixel{0, 0, 0, 0})) << state << " " << x << "," << y;
    EXPECT_EQ(at(img, 16, 0), opaque(style.outer)) << state;
    EXPECT_EQ(at(img, 15, 6), opaque(style.inner)) << state;
  }
}

TEST(TrayPicture, BarsBlendOverTheInnerDisc) {
  const auto connected = render_tray_icon(2);
  EXPECT_EQ(at(connected, 15, 15), (Pixel{232, 251, 240, 255}));
  EXPECT_EQ(at(connected, 11, 15), (Pixel{214, 247, 228, 255}));
  EXPECT_EQ(at(connected, 20, 15), (Pixel{214, 247, 228, 255}));
  EXPECT_EQ(at(connected, 14, 15), (Pixel{88, 214, 141, 255}));
  EXPECT_EQ(at(connected, 17, 15), (Pixel{88, 214, 141, 255}));
  const auto unconfigured = render_tray_icon(0);
  EXPECT_EQ(at(unconfigured, 15, 15), (Pixel{237, 245, 241, 255}));
  EXPECT_EQ(at(unconfigured, 11, 15), (Pixel{225, 232, 229, 255}));
}

TEST(TrayPicture, BarCoverageIsAsDrawnNotMirrored) {
  const auto img = render_tray_icon(2);
  const Pixel inner = opaque(tray_state_style(2).inner);
  const Pixel outer = opaque(tray_state_style(2).outer);
  auto covered = [&](int y) {
    std::vector<int> xs;
    for (int x = 0; x < 32; ++x)
      if (at(img, x, y) != inner && at(img, x, y) != outer && at(img, x, y)[3] == 255) xs.push_back(x);
    return xs;
  };
  for (int y = 12; y <= 19; ++y) EXPECT_EQ(covered(y), (std::vector<int>{10, 11, 12, 15, 16, 20, 21})) << y;
  for (int y : {11, 20}) EXPECT_EQ(covered(y), (std::vector<int>{11, 15, 16, 20})) << y;
  for (int y : {7, 8, 9, 10, 21, 22, 23, 24}) EXPECT_EQ(covered(y), (std::vector<int>{15, 16})) << y;
  for (int y : {6, 25}) EXPECT_TRUE(covered(y).empty()) << y;
}

TEST(TrayPicture, TooltipsPerState) {
  EXPECT_EQ(tray_tooltip(0), "Kestrova - 待配置，右键打开菜单");
  EXPECT_EQ(tray_tooltip(1), "Kestrova - 需处理，右键打开菜单");
  EXPECT_EQ(tray_tooltip(2), "Kestrova - 已连通，双击打开设置");
  EXPECT_EQ(tray_tooltip(3), "Kestrova - 错误，右键打开菜单");
}

TEST(TrayPicture, BlendOntoTransparentKeepsTheSourceColour) {
  platform::RgbaImage img{32, 32, std::vector<std::uint8_t>(4096, 0)};
  fill_rounded_rect(img, 0, 0, 4, 4, 0, 128);
  EXPECT_EQ(at(img, 1, 1), (Pixel{246, 255, 250, 128}));
  EXPECT_EQ(at(img, 4, 4), (Pixel{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrova::tray
