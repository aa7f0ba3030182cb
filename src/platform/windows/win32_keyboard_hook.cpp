#include "platform/windows/win32_keyboard_hook.hpp"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

// A low-level hook procedure has no user pointer: the one installed hook is reached through here.
// Only the installing thread calls the procedure, so no lock is needed around the call.
std::atomic<class Win32KeyboardHook*> installed_hook{nullptr};

class Win32KeyboardHook final : public KeyboardHook {
 public:
  ~Win32KeyboardHook() override {
    if (hook_) UnhookWindowsHookEx(hook_);
    Win32KeyboardHook* self = this;
    installed_hook.compare_exchange_strong(self, nullptr);
  }

  Status install(KeyHookProc proc, RunOnMain) override {
    if (hook_) return fail("failed to install the keyboard hook: already installed");
    Win32KeyboardHook* none = nullptr;
    if (!installed_hook.compare_exchange_strong(none, this))
      return fail("failed to install the keyboard hook: another hook is installed");
    proc_ = std::move(proc);
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &Win32KeyboardHook::hook_proc, GetModuleHandleW(nullptr), 0);
    if (!hook_) {
      installed_hook = nullptr;
      return fail("failed to install the keyboard hook: " + windows::windows_error_text(GetLastError()));
    }
    return {};
  }

  // The low-level hook sees every key without grabbing any.
  void want_right_alt(bool) override {}
  void want_escape(bool) override {}

 private:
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
      if (self->proc_(event) == KeyVerdict::Swallow) return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  HHOOK hook_ = nullptr;
  KeyHookProc proc_;
};

}  // namespace

std::unique_ptr<KeyboardHook> make_win32_keyboard_hook() { return std::make_unique<Win32KeyboardHook>(); }

}  // namespace kestrova::platform
