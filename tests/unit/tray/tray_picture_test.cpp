#include "tray/tray_picture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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

// FNV-1a over the pixel bytes: the 32 x 32 pictures must not change by a single byte.
TEST(TrayPicture, ThirtyTwoPixelsIsTheLaidOutPictureByteForByte) {
  constexpr std::uint64_t expected[] = {0x8b68a8b0c7213edbull, 0x186cddac465ed983ull, 0xb15cd9d7dfbd9823ull,
                                        0x4ce8307d1651acfbull};
  for (int state = 0; state < 4; ++state) {
    const auto img = render_tray_icon(state, 32);
    std::uint64_t h = 1469598103934665603ull;
    for (auto b : img.pixels) h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(h, expected[state]) << state;
    EXPECT_EQ(tray_picture(state)(32).pixels, img.pixels) << state;
  }
}

TEST(TrayPicture, AnySizeIsAWholePictureThatFillsIt) {
  for (int size : {16, 20, 22, 24, 30, 31, 48, 64}) {
    const auto img = render_tray_icon(2, size);
    ASSERT_EQ(img.width, size);
    ASSERT_EQ(img.height, size);
    ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(size) * size * 4);
    const auto& style = tray_state_style(2);
    const int mid = size / 2, last = size - 1;
    // The outer disc touches all four edges; the corners stay clear.
    for (auto [x, y] : {std::pair{mid, 0}, {mid, last}, {0, mid}, {last, mid}})
      EXPECT_EQ(at(img, x, y), opaque(style.outer)) << size << " at " << x << "," << y;
    for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}})
      EXPECT_EQ(at(img, x, y), (Pixel{0, 0, 0, 0})) << size << " at " << x << "," << y;
    // Inside the inner ring, the centre bar and the two side bars are lighter than the disc.
    auto lighter = [&](int x, int y) { return at(img, x, y)[0] > style.inner.r && at(img, x, y)[3] == 255; };
    EXPECT_TRUE(lighter((size - 1) / 2, mid)) << size;
    EXPECT_TRUE(lighter(static_cast<int>(11.3 * size / 32), mid)) << size;
    EXPECT_TRUE(lighter(static_cast<int>(20.6 * size / 32), mid)) << size;
    EXPECT_EQ(at(img, static_cast<int>(8.5 * size / 32), mid), opaque(style.inner)) << size;
  }
}

TEST(TrayPicture, ASizeOutOfRangeDrawsThirtyTwo) {
  for (int size : {0, -5, TRAY_ICON_MAX_SIZE + 1}) {
    const auto img = render_tray_icon(1, size);
    EXPECT_EQ(img.width, 32) << size;
    EXPECT_EQ(img.pixels, render_tray_icon(1).pixels) << size;
  }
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
