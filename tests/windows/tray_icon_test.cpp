// The Shell_NotifyIconW tray icon in Wine's virtual desktop, whose taskbar draws the
// notification area: the picture's pixels on the screen, mouse clicks from the input stream, and
// the icon coming back after the taskbar lost it.
#include "platform/windows/win32_tray_icon.hpp"

#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/windows/win32_autostart.hpp"
#include "tray/tray_picture.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using platform::TrayIconEvent;
using win32_test::pump;

namespace {

constexpr const wchar_t* DESKTOP_FLAG = L"KESTROVA_TEST_VIRTUAL_DESKTOP";

bool in_virtual_desktop() { return GetEnvironmentVariableW(DESKTOP_FLAG, nullptr, 0) > 0; }

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// The screen's pixels in a rectangle.
struct Capture {
  RECT rect{};
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top first
  Rgb at(int x, int y) const {
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * (rect.right - rect.left) + x];
    return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
  }
};

Capture capture(RECT r) {
  Capture c;
  c.rect = r;
  const int w = r.right - r.left, h = r.bottom - r.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* p = static_cast<const std::uint32_t*>(bits);
  c.pixels.assign(p, p + static_cast<std::size_t>(w) * h);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return c;
}

RECT taskbar_rect() {
  RECT r{};
  if (HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr)) GetWindowRect(tray, &r);
  return r;
}

Rgb rgb(tray::Rgb c) { return {c.r, c.g, c.b}; }

// The box of the pixels in the outer colour of `state` on the taskbar: where the icon is.
std::optional<RECT> icon_box(const RECT& taskbar, int state) {
  const Capture shot = capture(taskbar);
  const Rgb outer = rgb(tray::tray_state_style(state).outer);
  RECT box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  const int w = taskbar.right - taskbar.left, h = taskbar.bottom - taskbar.top;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (shot.at(x, y) == outer) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  if (box.left == LONG_MAX) return std::nullopt;
  OffsetRect(&box, taskbar.left, taskbar.top);
  return box;
}


// The state's colours where the picture is opaque, at the size the taskbar draws it: the top of
// the outer ring and a spot of the inner disc away from the bars; the box's corner shows the
// taskbar through the transparent corner of the picture.
void expect_state_pixels(const RECT& box, int state, const Rgb& background) {
  pump(300);
  const Capture shot = capture(box);
  const int n = box.right - box.left;
  const auto& style = tray::tray_state_style(state);
  EXPECT_EQ(shot.at(n / 2, 0), rgb(style.outer)) << "state " << state;
  EXPECT_EQ(shot.at(3 * n / 16, 7 * n / 16), rgb(style.inner)) << "state " << state;
  EXPECT_EQ(shot.at(0, 0), background) << "state " << state;
}

struct Events {
  std::mutex mutex;
  std::vector<TrayIconEvent> seen;
  platform::TrayIconHandler handler() {
    return [this](const TrayIconEvent& e) {
      std::lock_guard lock(mutex);
      seen.push_back(e);
    };
  }
  bool has(TrayIconEvent::Kind kind, platform::MouseButton button, platform::ButtonState state) {
    std::lock_guard lock(mutex);
    for (const auto& e : seen)
      if (e.kind == kind && e.button == button && (kind != TrayIconEvent::Kind::Click || e.state == state)) return true;
    return false;
  }
  std::vector<TrayIconEvent> clicks() {
    std::lock_guard lock(mutex);
    std::vector<TrayIconEvent> out;
    for (const auto& e : seen)
      if (e.kind != TrayIconEvent::Kind::Move) out.push_back(e);
    return out;
  }
};

void mouse(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  SendInput(1, &in, sizeof in);
}

}  // namespace

// Runs the desktop tests below in a process of their own on a virtual desktop of Wine's, which
// has a taskbar with a notification area.
TEST(Win32TrayIcon, RunsInWinesVirtualDesktop) {
  const std::wstring desktop = L"kestrova-tray-" + std::to_wstring(GetCurrentProcessId());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t size[] = L"800x600";
  RegSetValueExW(key, desktop.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size), sizeof size);
  RegCloseKey(key);

  SetEnvironmentVariableW(DESKTOP_FLAG, L"1");
  std::wstring line = L"\"" + platform::win32_current_executable().wstring() + L"\" --gtest_filter=Win32TrayIconDesktop.*";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpDesktop = const_cast<wchar_t*>(desktop.c_str());
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableW(DESKTOP_FLAG, nullptr);
  CloseHandle(pi.hThread);
  DWORD code = 99;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 90'000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
}

TEST(Win32TrayIconDesktop, ShowsEachStatesPictureTakesClicksAndComesBackAfterTheTaskbar) {
  if (!in_virtual_desktop()) GTEST_SKIP() << "runs in Wine's virtual desktop";
  Events events;
  auto make = platform::win32_tray_icon_maker([](std::function<void()> f) { f(); });
  auto icon = make(tray::tray_picture(0), std::string(tray::tray_tooltip(0)), events.handler());
  ASSERT_TRUE(icon) << icon.error();
  // The desktop's taskbar shows with the first icon.
  RECT taskbar{};
  std::optional<RECT> box;
  for (int i = 0; i < 200 && !box; ++i) {
    pump(50);
    taskbar = taskbar_rect();
    if (taskbar.right - taskbar.left > 0) box = icon_box(taskbar, 0);
  }
  ASSERT_TRUE(box) << "the icon is not on the taskbar";
  const int n = box->right - box->left;
  EXPECT_EQ(n, box->bottom - box->top);
  EXPECT_GE(n, 16);
  // The taskbar beside the icon.
  const Rgb background = capture(RECT{box->left - n, box->top, box->left - n + 1, box->top + 1}).at(0, 0);
  expect_state_pixels(*box, 0, background);
  for (int state : {1, 2, 3}) {
    (*icon)->set_picture(tray::tray_picture(state));
    expect_state_pixels(*box, state, background);
  }
  (*icon)->set_tooltip(std::string(300, 'x') + "语音");  // longer than the shell holds: cut, not refused

  // A right click on the icon: pressed, then released, each once.
  const POINT centre{(box->left + box->right) / 2, (box->top + box->bottom) / 2};
  SetCursorPos(centre.x, centre.y);
  pump(100);
  mouse(MOUSEEVENTF_RIGHTDOWN);
  mouse(MOUSEEVENTF_RIGHTUP);
  pump(400);
  using platform::ButtonState;
  using platform::MouseButton;
  auto clicks = events.clicks();
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].button, MouseButton::Right);
  EXPECT_EQ(clicks[0].state, ButtonState::Pressed);
  EXPECT_EQ(clicks[1].button, MouseButton::Right);
  EXPECT_EQ(clicks[1].state, ButtonState::Released);
  const auto& r = clicks[1].icon_rect;
  EXPECT_TRUE(centre.x >= r.x && centre.x < r.x + r.width && centre.y >= r.y && centre.y < r.y + r.height);

  // A left double click.
  for (int i = 0; i < 2; ++i) {
    mouse(MOUSEEVENTF_LEFTDOWN);
    mouse(MOUSEEVENTF_LEFTUP);
  }
  pump(400);
  EXPECT_TRUE(events.has(TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Pressed));

  // The taskbar loses the icon (as when it restarts); its "TaskbarCreated" brings the icon back
  // with the picture it had.
  HWND owner = FindWindowW(L"KestrovaTrayIconWindow", nullptr);
  ASSERT_TRUE(owner);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  pump(300);
  EXPECT_FALSE(icon_box(taskbar, 3)) << "the icon is still shown";
  SendMessageW(owner, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  pump(300);
  auto again = icon_box(taskbar, 3);
  ASSERT_TRUE(again) << "the icon did not come back";
  expect_state_pixels(*again, 3, background);

  // Dropping the icon removes it.
  icon->reset();
  pump(300);
  EXPECT_FALSE(icon_box(taskbar, 3));
}
