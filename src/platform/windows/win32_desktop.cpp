#include "platform/windows/win32_desktop.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

HWND to_hwnd(WindowHandle w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }
WindowHandle from_hwnd(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }

// Keys whose scan code needs the extended prefix (right-hand modifiers, the navigation block).
bool is_extended_key(std::uint16_t vk) {
  switch (vk) {
    case VK_RMENU: case VK_RCONTROL: case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END:
    case VK_PRIOR: case VK_NEXT: case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_LWIN: case VK_RWIN: case VK_APPS: case VK_DIVIDE: case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

class SendInputInjector final : public KeyInjector {
 public:
  Status send(std::span<const KeyEvent> events) override {
    if (events.empty()) return {};
    std::vector<INPUT> inputs(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::uint16_t vk = events[i].virtual_key;
      INPUT& in = inputs[i];
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = vk;
      in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
      in.ki.dwFlags = (events[i].down ? 0 : KEYEVENTF_KEYUP) | (is_extended_key(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    }
    // One call: the system inserts the events without others in between.
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size())
      return fail("failed to send key input: " + windows::windows_error_text(GetLastError()));
    return {};
  }
};

class Win32Desktop final : public Desktop {
 public:
  WindowHandle foreground_window() override { return from_hwnd(GetForegroundWindow()); }

  bool is_window(WindowHandle window) override { return window != 0 && IsWindow(to_hwnd(window)); }

  std::uint32_t window_process_id(WindowHandle window) override {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(to_hwnd(window), &pid)) return 0;
    return pid;
  }

  std::uint32_t current_process_id() override { return GetCurrentProcessId(); }

  std::optional<std::string> class_name(WindowHandle window) override {
    wchar_t buffer[128];
    const int n = GetClassNameW(to_hwnd(window), buffer, 128);
    if (n <= 0) return std::nullopt;
    return windows::to_utf8(std::wstring_view(buffer, static_cast<std::size_t>(n)));
  }

  std::optional<std::string> window_title(WindowHandle window) override {
    const HWND h = to_hwnd(window);
    const int length = GetWindowTextLengthW(h);
    if (length <= 0) return std::nullopt;
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(h, buffer.data(), length + 1);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return windows::to_utf8(buffer);
  }

  bool is_desktop_shell(WindowHandle window) override {
    auto name = class_name(window);
    return name && is_windows_desktop_shell_class(*name);
  }

  bool is_minimized(WindowHandle window) override { return window != 0 && IsIconic(to_hwnd(window)); }

  // Consoles and terminals paste with Ctrl+V here.
  PasteKeys paste_keys(WindowHandle) override { return PasteKeys::CtrlV; }

  // Only the target's process is let in, never every process (ASFW_ANY).
  bool allow_set_foreground(std::uint32_t process_id) override {
    return process_id != 0 && AllowSetForegroundWindow(process_id);
  }

  bool set_foreground(WindowHandle window) override {
    const HWND h = to_hwnd(window);
    if (!SetForegroundWindow(h)) return false;
    // The change may land a moment after the call returns.
    for (int i = 0; i < 10; ++i) {
      if (GetForegroundWindow() == h) return true;
      Sleep(10);
    }
    return GetForegroundWindow() == h;
  }

  bool key_down(std::uint16_t virtual_key) override { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

  Result<std::unique_ptr<KeyInjector>> open_key_injector() override {
    return std::unique_ptr<KeyInjector>(std::make_unique<SendInputInjector>());
  }
};

}  // namespace

std::unique_ptr<Desktop> make_win32_desktop() { return std::make_unique<Win32Desktop>(); }

}  // namespace kestrova::platform
