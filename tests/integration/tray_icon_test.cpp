// The GtkStatusIcon back end in a real tray host (trayer in scripts/desktop-session): our
// pixels on screen, picture changes from a worker thread, and the click mapping of the tray.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "fakes/fake_window.hpp"
#include "gtk_invoke.hpp"
#include "platform/linux/gtk_tray_icon.hpp"
#include "tray/tray.hpp"
#include "tray/tray_picture.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Pixel = std::array<int, 4>;

std::thread::id main_thread;

void run_on_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread) return fn();
  test_support::invoke_and_wait(std::move(fn));
}

using test_support::pump_for;
using test_support::pump_until;

// Runs `work` on another thread while the GTK loop keeps running here.
template <class F>
void off_main(F work) {
  ASSERT_TRUE(test_support::off_main(std::move(work)));
}

int run(const std::string& command) { return test_support::run_command(command); }

std::filesystem::path artifacts() {
  const char* base = std::getenv("KESTROVA_ARTIFACTS");
  auto dir = std::filesystem::path(base && *base ? base : std::filesystem::temp_directory_path().string()) / "tray";
  std::filesystem::create_directories(dir);
  return dir;
}

// A screenshot of the whole screen through ImageMagick, kept as an artifact.
GdkPixbuf* screenshot(const std::string& name) {
  const auto file = artifacts() / name;
  EXPECT_EQ(run("import -window root '" + file.string() + "'"), 0);
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), &error);
  EXPECT_NE(shot, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return shot;
}

Pixel pixel(GdkPixbuf* shot, int x, int y) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * channels;
  return {p[0], p[1], p[2], channels == 4 ? p[3] : 255};
}

platform::MonitorInfo primary_monitor() {
  GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!m) m = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle a{};
  gdk_monitor_get_workarea(m, &a);
  return {{a.x, a.y, a.width, a.height}, 1.0};
}

class TrayIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    main_thread = std::this_thread::get_id();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    menu_window.set_primary_monitor(primary_monitor());
    ASSERT_TRUE(menu.create_tray_menu_window([this] { return Result<platform::Window*>(&menu_window); }));
    auto real = platform::gtk_tray_icon_maker(run_on_main);
    ASSERT_TRUE(tray.create_tray_icon([&](platform::DrawTrayPicture p, std::string t, platform::TrayIconHandler h) {
      auto r = real(std::move(p), std::move(t), std::move(h));
      if (r) icon = *r;
      return r;
    }));
    ASSERT_TRUE(icon);
    // Embedded once the tray host gave it a real size; then give it time to paint.
    ASSERT_TRUE(pump_until(
        [&] {
          auto g = icon->geometry();
          return g && g->width > 1 && g->height > 1;
        },
        10s))
        << "the icon was not embedded in the tray";
    pump_for(500ms);
    rect = *icon->geometry();
  }

  void TearDown() override {
    icon.reset();
  }

  fakes::FakeWindow menu_window{"tray-menu"};
  tray::TrayMenu menu;
  int toggles = 0;
  tray::Tray tray{menu, [this] { ++toggles; }};
  std::shared_ptr<platform::TrayIcon> icon;
  platform::PhysicalRect rect;
};

TEST_F(TrayIconTest, ShowsTheWholePictureAtTheSlotSizeAndRedrawsForANewState) {
  // The tray host asks for the slot's shorter side; the picture of that size sits centred in it.
  const int size = std::min(rect.width, rect.height);
  const int ox = rect.x + (rect.width - size) / 2;
  const int oy = rect.y + (rect.height - size) / 2;
  std::printf("tray slot %dx%d at %d,%d: picture %dx%d\n", rect.width, rect.height, rect.x, rect.y, size, size);
  auto expect_picture = [&](GdkPixbuf* shot, int state) {
    ASSERT_NE(shot, nullptr);
    const auto picture = tray::render_tray_icon(state, size);
    int compared = 0, opaque = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const auto* p = picture.pixels.data() + (y * size + x) * 4;
        if (p[3] != 255) continue;  // only opaque pixels look the same on any background
        ++opaque;
        const Pixel expected = {p[0], p[1], p[2], 255};
        ASSERT_EQ(pixel(shot, ox + x, oy + y), expected) << "state " << state << " at " << x << "," << y;
        ++compared;
      }
    EXPECT_EQ(compared, opaque);
    EXPECT_GT(compared, size * size * 2 / 3);
    // Complete: the outer disc reaches the top, bottom, left and right edge of the picture.
    const Pixel outer = {tray::tray_state_style(state).outer.r, tray::tray_state_style(state).outer.g,
                         tray::tray_state_style(state).outer.b, 255};
    for (auto [x, y] : {std::pair{size / 2, 0}, {size / 2, size - 1}, {0, size / 2}, {size - 1, size / 2}})
      EXPECT_EQ(pixel(shot, ox + x, oy + y), outer) << "state " << state << " edge " << x << "," << y;
  };

  GdkPixbuf* shot = screenshot("tray-state0-" + std::to_string(size) + ".png");
  expect_picture(shot, 0);
  g_object_unref(shot);

  off_main([&] { tray.set_tray_state(TrayState::Connected); });  // waits for the main thread, which keeps running
  pump_for(300ms);
  shot = screenshot("tray-state2-" + std::to_string(size) + ".png");
  expect_picture(shot, 2);
  g_object_unref(shot);
}

TEST_F(TrayIconTest, RightReleaseOpensTheMenuAndLeftDoubleClickToggles) {
  const int cx = rect.x + rect.width / 2;
  const int cy = rect.y + rect.height / 2;
  ASSERT_EQ(run("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy)), 0);
  pump_for(100ms);

  ASSERT_EQ(run("xdotool mousedown 3"), 0);
  pump_for(200ms);
  EXPECT_TRUE(menu_window.calls().empty()) << "the press alone opened the menu";
  ASSERT_EQ(run("xdotool mouseup 3"), 0);
  ASSERT_TRUE(pump_until([&] { return menu_window.calls().size() >= 3; }, 3s));
  // The icon sits at the right end of the panel: the menu ends at the work area's right edge.
  const auto monitor = primary_monitor();
  const auto& area = monitor.work_area;
  const int menu_width = static_cast<int>(std::lround(tray::TRAY_MENU_WIDTH * monitor.scale_factor));
  const int menu_height = static_cast<int>(std::lround(tray::TRAY_MENU_HEIGHT * monitor.scale_factor));
  const int centre_x = static_cast<int>(std::round(rect.x + rect.width * 0.5));
  const int expected_x = std::max(area.x, std::min(centre_x, area.x + area.width - menu_width));
  const int expected_y = std::max(area.y, area.y + area.height - std::max(tray::TRAY_MENU_OFFSET, menu_height));
  EXPECT_EQ(menu_window.calls(),
            (std::vector<std::string>{"position " + std::to_string(expected_x) + "," + std::to_string(expected_y), "show",
                                      "focus"}));

  // Back and forward (buttons 8 and 9), pressed and released, double-clicked too: nothing.
  menu_window.clear();
  ASSERT_EQ(run("xdotool click 8 click 9"), 0);
  pump_for(400ms);
  ASSERT_EQ(run("xdotool click --repeat 2 --delay 60 8"), 0);
  pump_for(400ms);
  EXPECT_TRUE(menu_window.calls().empty());
  EXPECT_EQ(toggles, 0);

  ASSERT_EQ(run("xdotool click 1"), 0);
  pump_for(800ms);  // past the double-click time
  EXPECT_EQ(toggles, 0);
  ASSERT_EQ(run("xdotool click --repeat 2 --delay 60 1"), 0);
  ASSERT_TRUE(pump_until([&] { return toggles > 0; }, 3s));
  pump_for(200ms);
  EXPECT_EQ(toggles, 1);
}

}  // namespace
}  // namespace kestrova
