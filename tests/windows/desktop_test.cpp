// Clipboard, window queries, foreground and key synthesis of the Win32 back ends, in Wine on a
// virtual X display.
// platform/desktop.hpp first: its VK_* constants share their names with <windows.h> macros.
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/win32_desktop.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrova;
using platform::KeyEvent;
using platform::WindowHandle;

namespace {

std::wstring clipboard_text() {
  std::wstring out;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(20);
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      out = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// Runs the thread's messages for a while (window activation and input arrive as messages).
void pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
}

HWND make_window(const wchar_t* class_name, const wchar_t* title, bool visible) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  RegisterClassW(&wc);  // a second registration of the same class fails harmlessly
  HWND h = CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (h && visible) {
    ShowWindow(h, SW_SHOW);
    UpdateWindow(h);
    pump(100);
  }
  return h;
}

WindowHandle handle(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }

}  // namespace

TEST(Win32Clipboard, WritesUnicodeTextFromAnyThread) {
  auto clipboard = platform::make_win32_clipboard();
  ASSERT_TRUE(clipboard->write_text("语音输入 text \U0001F511"));
  EXPECT_EQ(clipboard_text(), L"语音输入 text \U0001F511");
  std::thread([&] { ASSERT_TRUE(clipboard->write_text("from a worker")); }).join();
  EXPECT_EQ(clipboard_text(), L"from a worker");  // the content outlives the writing thread
  ASSERT_TRUE(clipboard->write_text(""));
  EXPECT_EQ(clipboard_text(), L"");
}

TEST(Win32Desktop, WindowQueries) {
  auto desktop = platform::make_win32_desktop();
  HWND target = make_window(L"KestrovaTestTarget", L"记事本 - 测试", false);
  HWND shell = make_window(L"Progman", L"Program Manager", false);
  HWND untitled = make_window(L"KestrovaTestTarget", L"", false);
  ASSERT_TRUE(target && shell && untitled);
  EXPECT_TRUE(desktop->is_window(handle(target)));
  EXPECT_EQ(desktop->window_process_id(handle(target)), GetCurrentProcessId());
  EXPECT_EQ(desktop->current_process_id(), GetCurrentProcessId());
  EXPECT_EQ(desktop->class_name(handle(target)), "KestrovaTestTarget");
  EXPECT_EQ(desktop->window_title(handle(target)), "记事本 - 测试");
  EXPECT_EQ(desktop->window_title(handle(untitled)), std::nullopt);
  EXPECT_FALSE(desktop->is_desktop_shell(handle(target)));
  EXPECT_TRUE(desktop->is_desktop_shell(handle(shell)));

  DestroyWindow(target);
  EXPECT_FALSE(desktop->is_window(handle(target)));
  EXPECT_EQ(desktop->window_process_id(handle(target)), 0u);
  EXPECT_EQ(desktop->class_name(handle(target)), std::nullopt);
  EXPECT_FALSE(desktop->is_desktop_shell(handle(target)));
  EXPECT_FALSE(desktop->is_window(0));
  EXPECT_FALSE(desktop->allow_set_foreground(0));
  DestroyWindow(shell);
  DestroyWindow(untitled);
}

TEST(Win32Desktop, SetForegroundSwitchesBetweenWindows) {
  auto desktop = platform::make_win32_desktop();
  HWND a = make_window(L"KestrovaTestTarget", L"A", true);
  HWND b = make_window(L"KestrovaTestTarget", L"B", true);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(desktop->allow_set_foreground(GetCurrentProcessId()));
  ASSERT_TRUE(desktop->set_foreground(handle(a)));
  EXPECT_EQ(desktop->foreground_window(), handle(a));
  ASSERT_TRUE(desktop->set_foreground(handle(b)));
  EXPECT_EQ(desktop->foreground_window(), handle(b));
  DestroyWindow(a);
  DestroyWindow(b);
}

namespace {
struct HookedKey {
  DWORD vk;
  bool down;
  bool injected;
  bool extended;
};
std::mutex hooked_mutex;
std::vector<HookedKey> hooked;

LRESULT CALLBACK record_key(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    std::lock_guard lock(hooked_mutex);
    hooked.push_back({k->vkCode, message == WM_KEYDOWN || message == WM_SYSKEYDOWN, (k->flags & LLKHF_INJECTED) != 0,
                      (k->flags & LLKHF_EXTENDED) != 0});
  }
  return CallNextHookEx(nullptr, code, message, data);
}

// A low-level keyboard hook on its own thread with a message loop, as the program runs it.
class HookThread {
 public:
  HookThread() {
    thread_ = std::thread([this] {
      HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, record_key, GetModuleHandleW(nullptr), 0);
      thread_id_ = GetCurrentThreadId();
      installed_ = hook != nullptr;
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make the queue before saying we are ready
      ready_ = true;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (hook) UnhookWindowsHookEx(hook);
    });
    while (!ready_) Sleep(5);
  }
  ~HookThread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool installed() const { return installed_; }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> installed_{false}, ready_{false};
};

std::vector<HookedKey> wait_for_keys(std::size_t count) {
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(hooked_mutex);
      if (hooked.size() >= count) return hooked;
    }
    Sleep(10);
  }
  std::lock_guard lock(hooked_mutex);
  return hooked;
}
}  // namespace

TEST(Win32Desktop, InjectedKeysReachALowLevelHook) {
  {
    std::lock_guard lock(hooked_mutex);
    hooked.clear();
  }
  HookThread hook;
  ASSERT_TRUE(hook.installed());
  auto desktop = platform::make_win32_desktop();
  auto injector = desktop->open_key_injector();
  ASSERT_TRUE(injector);
  const KeyEvent right_alt[] = {{0xA5, true}, {0xA5, false}};
  ASSERT_TRUE((*injector)->send(right_alt));
  auto keys = wait_for_keys(2);
  ASSERT_EQ(keys.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(keys[i].vk, 0xA5u);
    EXPECT_EQ(keys[i].down, i == 0);
    EXPECT_TRUE(keys[i].injected);
    EXPECT_TRUE(keys[i].extended);
  }
}

// The whole delivery path: clipboard, foreground, then Ctrl+V typed into an edit control.
TEST(Win32Desktop, CtrlVPastesTheClipboardIntoTheForegroundWindow) {
  auto desktop = platform::make_win32_desktop();
  auto clipboard = platform::make_win32_clipboard();
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(edit);
  pump(100);
  ASSERT_TRUE(desktop->set_foreground(handle(edit)));
  SetFocus(edit);
  ASSERT_TRUE(clipboard->write_text("粘贴的文字"));
  {
    platform::KeySynthesizer keys(std::move(*desktop->open_key_injector()));
    ASSERT_TRUE(keys.press(VK_CONTROL));
    ASSERT_TRUE(keys.click('V'));
    ASSERT_TRUE(keys.release(VK_CONTROL));
  }
  std::wstring text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    pump(20);
    wchar_t buffer[64] = {};
    GetWindowTextW(edit, buffer, 64);
    text = buffer;
  }
  EXPECT_EQ(text, L"粘贴的文字");
  EXPECT_FALSE(desktop->key_down(VK_CONTROL));
  DestroyWindow(edit);
}
