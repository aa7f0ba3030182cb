#include "platform/windows/win32_keyboard_hook.hpp"

#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

// A low-level hook procedure has no user pointer: the one installed hook is reached through here.
std::atomic<class Win32KeyboardHook*> installed_hook{nullptr};

bool is_right_alt(const HookKeyEvent& e) { return e.vk == VK_RMENU_KEY || (e.vk == VK_MENU_KEY && e.extended); }

// The hook lives on a thread of its own that does nothing but answer keys: Windows silently
// removes a low-level hook whose thread misses the system's hook time-out, and the main thread
// runs commands that take seconds.
class Win32KeyboardHook final : public KeyboardHook {
 public:
  ~Win32KeyboardHook() override {
    if (thread_.joinable()) {
      PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
      thread_.join();
    }
    Win32KeyboardHook* self = this;
    installed_hook.compare_exchange_strong(self, nullptr);
  }

  Status install(KeyHookProc proc, RunOnMain run_on_main) override {
    if (thread_.joinable()) return fail("failed to install the keyboard hook: already installed");
    Win32KeyboardHook* none = nullptr;
    if (!installed_hook.compare_exchange_strong(none, this))
      return fail("failed to install the keyboard hook: another hook is installed");
    proc_ = std::move(proc);
    run_on_main_ = std::move(run_on_main);
    std::promise<DWORD> installed;
    auto result = installed.get_future();
    try {
      thread_ = std::thread([this, &installed] { serve(installed); });
    } catch (const std::system_error& e) {
      installed_hook = nullptr;
      return fail(std::string("failed to install the keyboard hook: ") + e.what());
    }
    if (const DWORD error = result.get(); error != 0) {
      thread_.join();
      installed_hook = nullptr;
      return fail("failed to install the keyboard hook: " + windows::windows_error_text(error));
    }
    return {};
  }

  void want_right_alt(bool wanted) override { want_right_alt_ = wanted; }
  void want_escape(bool wanted) override { want_escape_ = wanted; }

 private:
  void serve(std::promise<DWORD>& installed) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
    thread_id_ = GetCurrentThreadId();
    // Busy programs around it must not make it late either.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &Win32KeyboardHook::hook_proc, GetModuleHandleW(nullptr), 0);
    installed.set_value(hook ? 0 : GetLastError());  // `installed` is gone after this
    if (!hook) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnhookWindowsHookEx(hook);
  }

  static LRESULT CALLBACK hook_proc(int code, WPARAM message, LPARAM data) {
    Win32KeyboardHook* self = installed_hook.load();
    if (code == HC_ACTION && self && self->proc_) {
      const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
      HookKeyEvent event;
      event.vk = key->vkCode;
      event.action = (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) ? KeyAction::Down
                     : (message == WM_KEYUP || message == WM_SYSKEYUP)   ? KeyAction::Up
                                                                         : KeyAction::Other;
      event.injected = (key->flags & LLKHF_INJECTED) != 0;
      event.extended = (key->flags & LLKHF_EXTENDED) != 0;
      if (self->answer(event) == KeyVerdict::Swallow) return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  KeyVerdict answer(const HookKeyEvent& event) {
    if (!run_on_main_) return proc_(event);
    if (event.vk != VK_ESCAPE_KEY && !is_right_alt(event)) return KeyVerdict::Pass;
    const KeyVerdict verdict = foreseen_verdict(event);
    run_on_main_([proc = proc_, event] { (void)proc(event); });
    return verdict;
  }

  // The procedure's verdict, known before it runs on the main thread: it swallows Right Alt while
  // it wants it, Escape while a recording runs and the release of an Escape it swallowed, and
  // never an injected key.
  KeyVerdict foreseen_verdict(const HookKeyEvent& event) {
    if (event.injected || event.action == KeyAction::Other) return KeyVerdict::Pass;
    if (event.vk == VK_ESCAPE_KEY) {
      if (event.action == KeyAction::Down) {
        if (!want_escape_) return KeyVerdict::Pass;
        escape_swallowed_ = true;
        return KeyVerdict::Swallow;
      }
      const bool swallowed = std::exchange(escape_swallowed_, false);
      return swallowed || want_escape_ ? KeyVerdict::Swallow : KeyVerdict::Pass;
    }
    return want_right_alt_ ? KeyVerdict::Swallow : KeyVerdict::Pass;
  }

  KeyHookProc proc_;
  RunOnMain run_on_main_;
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> want_right_alt_{false}, want_escape_{false};
  bool escape_swallowed_ = false;  // hook thread only
};

}  // namespace

std::unique_ptr<KeyboardHook> make_win32_keyboard_hook() { return std::make_unique<Win32KeyboardHook>(); }

}  // namespace kestrova::platform
