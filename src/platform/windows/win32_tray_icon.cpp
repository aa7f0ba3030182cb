#include "platform/windows/win32_tray_icon.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

constexpr UINT ICON_ID = 1;
constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
constexpr const wchar_t* WINDOW_CLASS = L"KestrovaTrayIconWindow";

// An icon from straight-alpha RGBA rows (top first); null when the image is malformed or the
// system refuses.
HICON icon_from(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i + 0] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i + 0];
    out[i + 3] = image.pixels[i + 3];
  }
  // With an alpha channel in the colour bitmap, the mask only has to exist.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

// The notification area shows small icons: drawn at that size, the picture needs no scaling.
int small_icon_size() {
  const int size = GetSystemMetrics(SM_CXSMICON);
  return size > 0 ? size : 16;
}

// The tooltip in the shell's field: at most 127 units, never half a surrogate pair.
void copy_tip(wchar_t (&field)[128], const std::wstring& text) {
  std::size_t n = std::min<std::size_t>(text.size(), 127);
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::memcpy(field, text.data(), n * sizeof(wchar_t));
  field[n] = L'\0';
}

class Win32TrayIcon final : public TrayIcon {
 public:
  Win32TrayIcon(RunOnIconThread run, TrayIconHandler handler)
      : run_(std::move(run)), handler_(std::move(handler)), taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

  // On the icon's thread.
  ~Win32TrayIcon() override {
    if (window_) {
      NOTIFYICONDATAW data = base();
      Shell_NotifyIconW(NIM_DELETE, &data);
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  Result<void> build(DrawTrayPicture picture, const std::string& tooltip) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32TrayIcon::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return fail("failed to create tray icon: " + windows::windows_error_text(GetLastError()));
    // A hidden top-level window, not a message-only one: those miss the TaskbarCreated broadcast.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, WINDOW_CLASS, L"Kestrova", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!window_) return fail("failed to create tray icon: " + windows::windows_error_text(GetLastError()));
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    draw_ = std::move(picture);
    if (draw_) icon_ = icon_from(draw_(small_icon_size()));
    tip_ = windows::to_utf16(tooltip);
    if (!add()) return fail("failed to create tray icon: the notification area refused the icon");
    return {};
  }

  void set_picture(DrawTrayPicture picture) override {
    run_([this, &picture] {
      draw_ = std::move(picture);
      HICON icon = draw_ ? icon_from(draw_(small_icon_size())) : nullptr;
      if (!icon) return;
      NOTIFYICONDATAW data = base();
      data.uFlags = NIF_ICON;
      data.hIcon = icon;
      if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        DestroyIcon(icon);
        return;
      }
      if (icon_) DestroyIcon(icon_);
      icon_ = icon;
    });
  }

  void set_tooltip(std::string_view text) override {
    std::wstring tip = windows::to_utf16(text);
    run_([this, &tip] {
      NOTIFYICONDATAW data = base();
      data.uFlags = NIF_TIP;
      copy_tip(data.szTip, tip);
      if (Shell_NotifyIconW(NIM_MODIFY, &data)) tip_ = tip;
    });
  }

  std::optional<PhysicalRect> geometry() const override {
    std::optional<PhysicalRect> rect;
    run_([this, &rect] { rect = icon_rect(); });
    return rect;
  }

 private:
  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = ICON_ID;
    return data;
  }

  bool add() {
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = CALLBACK_MESSAGE;
    data.hIcon = icon_;
    copy_tip(data.szTip, tip_);
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  }

  std::optional<PhysicalRect> icon_rect() const {
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = window_;
    id.uID = ICON_ID;
    RECT r{};
    if (FAILED(Shell_NotifyIconGetRect(&id, &r)) || r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return PhysicalRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  void on_mouse(UINT message) {
    TrayIconEvent e;
    switch (message) {
      case WM_LBUTTONDOWN: e = {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Pressed, {}}; break;
      case WM_LBUTTONUP: e = {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Released, {}}; break;
      case WM_RBUTTONDOWN: e = {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Pressed, {}}; break;
      case WM_RBUTTONUP: e = {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Released, {}}; break;
      case WM_MBUTTONDOWN: e = {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Pressed, {}}; break;
      case WM_MBUTTONUP: e = {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Released, {}}; break;
      case WM_LBUTTONDBLCLK: e = {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Pressed, {}}; break;
      case WM_RBUTTONDBLCLK: e = {TrayIconEvent::Kind::DoubleClick, MouseButton::Right, ButtonState::Pressed, {}}; break;
      case WM_MBUTTONDBLCLK: e = {TrayIconEvent::Kind::DoubleClick, MouseButton::Middle, ButtonState::Pressed, {}}; break;
      case WM_MOUSEMOVE: e.kind = TrayIconEvent::Kind::Move; break;
      default: return;
    }
    if (auto rect = icon_rect()) {
      e.icon_rect = *rect;
    } else {
      // The click happened on the icon: the pointer stands for it.
      POINT p{};
      GetCursorPos(&p);
      e.icon_rect = PhysicalRect{p.x, p.y, 1, 1};
    }
    if (handler_) handler_(e);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
      if (message == CALLBACK_MESSAGE && wparam == ICON_ID) {
        self->on_mouse(static_cast<UINT>(lparam));
        return 0;
      }
      if (message == self->taskbar_created_ && message != 0) {
        self->add();
        return 0;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  RunOnIconThread run_;
  TrayIconHandler handler_;
  DrawTrayPicture draw_;
  UINT taskbar_created_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tip_;
};

}  // namespace

MakeTrayIcon win32_tray_icon_maker(RunOnIconThread run_on_icon_thread) {
  return [run_on_icon_thread](DrawTrayPicture picture, std::string tooltip,
                              TrayIconHandler handler) -> Result<std::shared_ptr<TrayIcon>> {
    auto icon = std::make_shared<Win32TrayIcon>(run_on_icon_thread, std::move(handler));
    if (auto built = icon->build(std::move(picture), tooltip); !built) return fail(built.error());
    return icon;
  };
}

}  // namespace kestrova::platform
