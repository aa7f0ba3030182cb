#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "fakes/fake_tray_icon.hpp"
#include "fakes/fake_window.hpp"
#include "tray/tray_picture.hpp"

namespace kestrova::tray {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using Kind = platform::TrayIconEvent::Kind;
using Calls = std::vector<std::string>;

struct TrayTest : ::testing::Test {
  fakes::FakeWindow menu_window{"tray-menu"};
  TrayMenu menu;
  int toggles = 0;
  Tray tray{menu, [this] { ++toggles; }};
  std::shared_ptr<fakes::FakeTrayIcon> icon = std::make_shared<fakes::FakeTrayIcon>();

  void SetUp() override {
    menu_window.set_primary_monitor(platform::MonitorInfo{{0, 0, 1920, 1040}, 1.0});
    ASSERT_TRUE(menu.create_tray_menu_window([this] { return Result<platform::Window*>(&menu_window); }));
    ASSERT_TRUE(tray.create_tray_icon(fakes::make_fake_tray_icon(icon)));
  }
  TrayIconEvent event(Kind kind, MouseButton button, ButtonState state = ButtonState::Released) {
    return {kind, button, state, {1790, 1050, 20, 21}};
  }
};

TEST_F(TrayTest, IconStartsInStateZero) {
  EXPECT_EQ(icon->picture().pixels, render_tray_icon(0).pixels);
  EXPECT_EQ(icon->tooltip(), "Kestrova - 待配置，右键打开菜单");
}

TEST(TrayCreate, FailureIsReportedAndSettersStayQuiet) {
  TrayMenu menu;
  Tray tray{menu, [] {}};
  auto icon = std::make_shared<fakes::FakeTrayIcon>();
  tray.set_tray_state(TrayState::Connected);  // before any icon exists
  auto r = tray.create_tray_icon(fakes::make_fake_tray_icon(icon, "no tray"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray");
  tray.set_tray_state(TrayState::Connected);
  tray.set_tray_status_text("x");
  EXPECT_TRUE(icon->calls().empty());
}

TEST_F(TrayTest, StateSetsPictureAndTooltip) {
  tray.set_tray_state(TrayState::Connected);
  EXPECT_EQ(icon->picture().pixels, render_tray_icon(2).pixels);
  EXPECT_EQ(icon->tooltip(), "Kestrova - 已连通，双击打开设置");
  tray.set_tray_state(TrayState::Error);
  EXPECT_EQ(icon->tooltip(), "Kestrova - 错误，右键打开菜单");
}

TEST_F(TrayTest, StatusTextIsTrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {"  正在检测\u3000 ", "Kestrova - 正在检测"},
      {"请测试麦克风", "Kestrova - 请测试麦克风"},
      {"", "Kestrova"},
      {" \t\n ", "Kestrova"},
  };
  for (const auto& [text, tooltip] : cases) {
    tray.set_tray_status_text(text);
    EXPECT_EQ(icon->tooltip(), tooltip) << text;
  }
  EXPECT_EQ(icon->picture().pixels, render_tray_icon(0).pixels);  // the picture stays
}

TEST_F(TrayTest, RightReleaseOpensTheMenuAtTheIconCentre) {
  tray.on_tray_icon_event(event(Kind::Click, MouseButton::Right, ButtonState::Pressed));
  EXPECT_TRUE(menu_window.calls().empty());
  tray.on_tray_icon_event(event(Kind::Click, MouseButton::Right, ButtonState::Released));
  // Centre (1800, 1060.5) lies below the work area: primary monitor, 58 above its bottom.
  EXPECT_EQ(menu_window.calls(), (Calls{"position 1800,982", "show", "focus"}));
  EXPECT_EQ(toggles, 0);
}

TEST_F(TrayTest, LeftDoubleClickTogglesTheSettingsWindow) {
  const TrayIconEvent nothing[] = {
      event(Kind::Click, MouseButton::Left), event(Kind::Click, MouseButton::Left, ButtonState::Pressed),
      event(Kind::Click, MouseButton::Middle), event(Kind::DoubleClick, MouseButton::Right),
      event(Kind::DoubleClick, MouseButton::Middle), event(Kind::Enter, MouseButton::Left),
      event(Kind::Move, MouseButton::Left), event(Kind::Leave, MouseButton::Left),
      // Back and forward buttons open nothing.
      event(Kind::Click, MouseButton::Other), event(Kind::Click, MouseButton::Other, ButtonState::Pressed),
      event(Kind::DoubleClick, MouseButton::Other),
  };
  for (const auto& e : nothing) tray.on_tray_icon_event(e);
  EXPECT_EQ(toggles, 0);
  EXPECT_TRUE(menu_window.calls().empty());
  tray.on_tray_icon_event(event(Kind::DoubleClick, MouseButton::Left));
  EXPECT_EQ(toggles, 1);
}

// An icon whose picture change waits until a tooltip change from another thread has happened,
// as a main thread busy in one setter while a worker calls the other would.
class InterleavingIcon final : public platform::TrayIcon {
 public:
  void set_picture(platform::DrawTrayPicture) override {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return tooltip_set_; });
  }
  void set_tooltip(std::string_view) override {
    std::lock_guard lock(m_);
    tooltip_set_ = true;
    cv_.notify_all();
  }
  std::optional<platform::PhysicalRect> geometry() const override { return std::nullopt; }
  bool tooltip_set() {
    std::lock_guard lock(m_);
    return tooltip_set_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool tooltip_set_ = false;
};

TEST(TrayLocking, SettersOnTwoThreadsDoNotBlockEachOther) {
  TrayMenu menu;
  Tray tray{menu, [] {}};
  auto icon = std::make_shared<InterleavingIcon>();
  ASSERT_TRUE(tray.create_tray_icon([&](platform::DrawTrayPicture, std::string, platform::TrayIconHandler)
                                        -> Result<std::shared_ptr<platform::TrayIcon>> { return icon; }));
  auto first = std::async(std::launch::async, [&] { tray.set_tray_state(TrayState::NeedsAction); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it enter set_picture
  auto second = std::async(std::launch::async, [&] { tray.set_tray_status_text("正在检测"); });
  EXPECT_EQ(second.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(first.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(icon->tooltip_set());
}

}  // namespace
}  // namespace kestrova::tray
