// Clipboard, window queries, foreground and key synthesis of the Win32 back ends, in Wine on a
// virtual X display.
// platform/desktop.hpp first: its VK_* constants share their names with <windows.h> macros.
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/win32_desktop.hpp"
#include "platform/windows/win32_keyboard_hook.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hook_answers.hpp"
#include "unix_tools.hpp"
#include "win32_test_support.hpp"

using namespace kestrova;
using platform::KeyEvent;
using platform::WindowHandle;
using win32_test::pump;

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
  // Consoles paste with Ctrl+V here, so every window gets it.
  EXPECT_EQ(desktop->paste_keys(handle(target)), platform::PasteKeys::CtrlV);
  EXPECT_FALSE(desktop->is_minimized(handle(target)));
  ShowWindow(target, SW_MINIMIZE);
  pump(100);
  EXPECT_TRUE(desktop->is_minimized(handle(target)));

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
// The hook back end on its own thread with a message loop, as the main thread runs it.
class HookThread {
 public:
  explicit HookThread(platform::KeyHookProc proc) {
    thread_ = std::thread([this, proc = std::move(proc)]() mutable {
      auto hook = platform::make_win32_keyboard_hook();
      installed_ = hook->install(std::move(proc), {}).has_value();
      thread_id_ = GetCurrentThreadId();
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make the queue before saying we are ready
      ready_ = true;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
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

struct KeyRecorder {
  std::mutex mutex;
  std::vector<platform::HookKeyEvent> events;
  platform::KeyHookProc proc(std::uint32_t swallowed_vk = 0) {
    return [this, swallowed_vk](const platform::HookKeyEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
      return e.vk == swallowed_vk ? platform::KeyVerdict::Swallow : platform::KeyVerdict::Pass;
    };
  }
  std::vector<platform::HookKeyEvent> wait_for(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex);
        if (events.size() >= count) return events;
      }
      Sleep(10);
    }
    std::lock_guard lock(mutex);
    return events;
  }
};

std::wstring window_text(HWND h) {
  wchar_t buffer[64] = {};
  GetWindowTextW(h, buffer, 64);
  return buffer;
}

// An empty edit control in front with the keyboard focus; null when it could not be brought there.
HWND focused_edit(platform::Desktop& desktop) {
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!edit) return nullptr;
  pump(100);
  if (!desktop.set_foreground(handle(edit))) {
    DestroyWindow(edit);
    return nullptr;
  }
  SetFocus(edit);
  return edit;
}
}  // namespace

TEST(Win32KeyboardHook, ReportsInjectedRightAltAsVirtualKeys) {
  KeyRecorder recorder;
  HookThread hook(recorder.proc());
  ASSERT_TRUE(hook.installed());
  auto injector = platform::make_win32_desktop()->open_key_injector();
  ASSERT_TRUE(injector);
  const KeyEvent right_alt[] = {{platform::VK_RMENU_KEY, true}, {platform::VK_RMENU_KEY, false}};
  ASSERT_TRUE((*injector)->send(right_alt));
  auto events = recorder.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].vk, platform::VK_RMENU_KEY);
    EXPECT_EQ(events[i].action, i == 0 ? platform::KeyAction::Down : platform::KeyAction::Up);
    EXPECT_TRUE(events[i].injected);
    EXPECT_TRUE(events[i].extended);
  }
  // Only one hook per process.
  EXPECT_FALSE(platform::make_win32_keyboard_hook()->install(recorder.proc(), {}));
}

TEST(Win32KeyboardHook, SwallowedKeysNeverReachTheFocusedWindow) {
  auto desktop = platform::make_win32_desktop();
  HWND edit = focused_edit(*desktop);
  ASSERT_TRUE(edit);
  KeyRecorder recorder;
  {
    HookThread hook(recorder.proc('A'));
    ASSERT_TRUE(hook.installed());
    auto injector = desktop->open_key_injector();
    const KeyEvent keys[] = {{'A', true}, {'A', false}, {'B', true}, {'B', false}};
    ASSERT_TRUE((*injector)->send(keys));
    EXPECT_EQ(recorder.wait_for(4).size(), 4u);
    for (int i = 0; i < 100 && window_text(edit).empty(); ++i) pump(20);
  }
  pump(50);
  EXPECT_EQ(window_text(edit), L"b");
  DestroyWindow(edit);
}

// The whole delivery path: clipboard, foreground, then Ctrl+V typed into an edit control.
TEST(Win32Desktop, CtrlVPastesTheClipboardIntoTheForegroundWindow) {
  auto desktop = platform::make_win32_desktop();
  auto clipboard = platform::make_win32_clipboard();
  HWND edit = focused_edit(*desktop);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(clipboard->write_text("粘贴的文字"));
  {
    platform::KeySynthesizer keys(std::move(*desktop->open_key_injector()));
    ASSERT_TRUE(keys.press(VK_CONTROL));
    ASSERT_TRUE(keys.click('V'));
    ASSERT_TRUE(keys.release(VK_CONTROL));
  }
  for (int i = 0; i < 100 && window_text(edit).empty(); ++i) pump(20);
  EXPECT_EQ(window_text(edit), L"粘贴的文字");
  EXPECT_FALSE(desktop->key_down(VK_CONTROL));
  DestroyWindow(edit);
}

// Reporting to a main thread that is busy (a command holding it for seconds), the hook answers
// every key at once from what the procedure wants; the procedure sees the keys later, in order,
// once the main thread runs again. The keys come from the X keyboard, as a user's do: Wine marks
// those from SendInput as injected.
TEST(Win32KeyboardHook, AnswersAtOnceWhileTheMainThreadIsHeld) {
  std::mutex mutex;
  std::deque<std::function<void()>> main_jobs;  // the held main thread's queue
  KeyRecorder recorder;
  auto hook = platform::make_win32_keyboard_hook();
  ASSERT_TRUE(hook->install(recorder.proc(), [&](std::function<void()> job) {
    std::lock_guard lock(mutex);
    main_jobs.push_back(std::move(job));
  }));
  win32_test::HookAnswers answers;
  ASSERT_TRUE(answers.installed());
  // The keys that pass go to another program's window in front.
  const std::wstring title = L"Kestrova hook target " + std::to_wstring(GetCurrentProcessId());
  std::wstring line = L"\"" + win32_test::helper_path().wstring() + L"\" edit \"" + title + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION editor{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &editor));
  HWND frame = nullptr;
  for (int i = 0; i < 500 && !(frame && GetForegroundWindow() == frame); ++i) {
    frame = FindWindowW(L"KestrovaPasteTarget", title.c_str());
    if (frame) SetForegroundWindow(frame);
    Sleep(20);
  }
  ASSERT_TRUE(frame && GetForegroundWindow() == frame) << "the other program's window did not come to the front";

  struct Case {
    const char* name;
    bool want_right_alt, want_escape;
    const char* key;  // for the XTest driver
    std::uint32_t vk;
    bool swallowed;
  };
  const Case cases[] = {
      {"Right Alt while wanted", true, false, "ralt", VK_RMENU, true},
      {"Right Alt while not wanted", false, true, "ralt", VK_RMENU, false},
      {"Escape while a recording runs", true, true, "escape", VK_ESCAPE, true},
      {"Escape otherwise", true, false, "escape", VK_ESCAPE, false},
  };
  std::vector<std::pair<std::uint32_t, platform::KeyAction>> expected;
  for (const auto& c : cases) {
    hook->want_right_alt(c.want_right_alt);
    hook->want_escape(c.want_escape);
    const std::size_t from = answers.count();
    ASSERT_EQ(unix_tools::run(std::string(KESTROVA_HOST_XTEST_KEY) + " " + c.key + " tap"), 0) << c.name;
    auto seen = answers.wait_for(from, 2);
    ASSERT_EQ(seen.size(), 2u) << c.name;
    for (const auto& a : seen) {
      EXPECT_EQ(a.vk, c.vk) << c.name;
      EXPECT_EQ(a.result != 0, c.swallowed) << c.name << (a.down ? ", key-down" : ", key-up");
    }
    expected.push_back({c.vk, platform::KeyAction::Down});
    expected.push_back({c.vk, platform::KeyAction::Up});
  }
  // A Right Alt from SendInput is injected: it passes, even while wanted.
  hook->want_right_alt(true);
  const std::size_t from = answers.count();
  auto injector = platform::make_win32_desktop()->open_key_injector();
  const KeyEvent right_alt[] = {{platform::VK_RMENU_KEY, true}, {platform::VK_RMENU_KEY, false}};
  ASSERT_TRUE((*injector)->send(right_alt));
  for (const auto& a : answers.wait_for(from, 2)) EXPECT_EQ(a.result, 0) << "an injected Right Alt was swallowed";
  expected.push_back({VK_RMENU, platform::KeyAction::Down});
  expected.push_back({VK_RMENU, platform::KeyAction::Up});

  // Nothing has reached the procedure while its thread was held; then everything, in order.
  EXPECT_TRUE(recorder.wait_for(0).empty());
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex);
    jobs.swap(main_jobs);
  }
  for (auto& job : jobs) job();
  auto events = recorder.wait_for(expected.size());
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].vk, expected[i].first) << i;
    EXPECT_EQ(events[i].action, expected[i].second) << i;
  }
  PostMessageW(frame, WM_CLOSE, 0, 0);
  WaitForSingleObject(editor.hProcess, 5000);
  CloseHandle(editor.hThread);
  CloseHandle(editor.hProcess);
}
