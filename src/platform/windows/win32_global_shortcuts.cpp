#include "platform/windows/win32_global_shortcuts.hpp"

#include "platform/shortcut_text.hpp"

// <windows.h> defines MOD_SHIFT and MOD_ALT as macros: take the shortcut modifiers first.
namespace {
constexpr unsigned SHORTCUT_SHIFT = kestrova::platform::MOD_SHIFT;
constexpr unsigned SHORTCUT_CTRL = kestrova::platform::MOD_CTRL;
constexpr unsigned SHORTCUT_ALT = kestrova::platform::MOD_ALT;
constexpr unsigned SHORTCUT_META = kestrova::platform::MOD_META;
}  // namespace

#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

constexpr UINT RUN_JOBS = WM_APP + 1;
constexpr UINT RELEASE_POLL_MS = 50;

unsigned win32_modifiers(unsigned m) {
  unsigned out = 0;
  if (m & SHORTCUT_SHIFT) out |= MOD_SHIFT;
  if (m & SHORTCUT_CTRL) out |= MOD_CONTROL;
  if (m & SHORTCUT_ALT) out |= MOD_ALT;
  if (m & SHORTCUT_META) out |= MOD_WIN;
  return out;
}

struct Registration {
  int id = 0;
  unsigned vk = 0;
  std::string canonical;
  bool down = false;
};

class Win32GlobalShortcuts final : public GlobalShortcuts {
 public:
  Win32GlobalShortcuts() {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
      started.set_value(GetCurrentThreadId());
      loop();
    });
    thread_id_ = id.get();
  }

  ~Win32GlobalShortcuts() override {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  void set_handler(ShortcutHandler handler) override {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
  }

  Status register_shortcut(std::string_view text) override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return fail(parsed.error());
    const unsigned vk = parsed->virtual_key;
    return call([this, p = *parsed, vk, t = std::string(text)]() -> Status {
      const Key key{p.modifiers, p.code};
      if (registrations_.count(key)) return fail("shortcut " + t + " is already registered");
      const int id = next_id_++;
      if (!RegisterHotKey(nullptr, id, win32_modifiers(p.modifiers) | MOD_NOREPEAT, vk)) {
        const DWORD e = GetLastError();
        if (e == ERROR_HOTKEY_ALREADY_REGISTERED) return fail("shortcut " + t + " is already taken by another program");
        return fail("failed to register shortcut " + t + ": " + windows::windows_error_text(e));
      }
      registrations_[key] = Registration{id, vk, canonical_shortcut(p)};
      return {};
    });
  }

  Status unregister_shortcut(std::string_view text) override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return fail(parsed.error());
    return call([this, p = *parsed, t = std::string(text)]() -> Status {
      auto it = registrations_.find(Key{p.modifiers, p.code});
      if (it == registrations_.end()) return fail("shortcut " + t + " is not registered");
      UnregisterHotKey(nullptr, it->second.id);
      registrations_.erase(it);
      return {};
    });
  }

  void unregister_all() override {
    (void)call([this] {
      for (auto& [key, r] : registrations_) UnregisterHotKey(nullptr, r.id);
      registrations_.clear();
      return Status{};
    });
  }

  bool is_registered(std::string_view text) const override {
    auto parsed = parse_shortcut(text);
    if (!parsed) return false;
    bool found = false;
    (void)const_cast<Win32GlobalShortcuts*>(this)->call([&] {
      found = registrations_.count(Key{parsed->modifiers, parsed->code}) > 0;
      return Status{};
    });
    return found;
  }

 private:
  using Key = std::pair<unsigned, std::string>;  // modifier bits and code name

  // Runs `job` on the facility's thread and waits for its answer.
  Status call(std::function<Status()> job) {
    if (std::this_thread::get_id() == thread_.get_id()) return job();
    std::promise<Status> done;
    auto answer = done.get_future();
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.push_back([&] { done.set_value(job()); });
    }
    if (!PostThreadMessageW(thread_id_, RUN_JOBS, 0, 0)) {
      std::lock_guard lock(jobs_mutex_);
      jobs_.clear();
      return fail("global shortcuts are unavailable: " + windows::windows_error_text(GetLastError()));
    }
    return answer.get();
  }

  void run_jobs() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(jobs_mutex_);
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
  }

  void report(const std::string& canonical, ShortcutState state) {
    ShortcutHandler h;
    {
      std::lock_guard lock(handler_mutex_);
      h = handler_;
    }
    if (h) h(canonical, state);
  }

  void on_hotkey(int id) {
    for (auto& [key, r] : registrations_) {
      if (r.id != id || r.down) continue;
      r.down = true;
      report(r.canonical, ShortcutState::Pressed);
      if (!timer_) timer_ = SetTimer(nullptr, 0, RELEASE_POLL_MS, nullptr);
    }
  }

  // The modifiers may already be up: the shortcut is released when its key is.
  void poll_releases() {
    bool any_down = false;
    for (auto& [key, r] : registrations_) {
      if (!r.down) continue;
      if (GetAsyncKeyState(static_cast<int>(r.vk)) & 0x8000) {
        any_down = true;
        continue;
      }
      r.down = false;
      report(r.canonical, ShortcutState::Released);
    }
    if (!any_down && timer_) {
      KillTimer(nullptr, timer_);
      timer_ = 0;
    }
  }

  void loop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == RUN_JOBS) run_jobs();
      else if (msg.message == WM_HOTKEY) on_hotkey(static_cast<int>(msg.wParam));
      else if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer_) poll_releases();
      else DispatchMessageW(&msg);
    }
    for (auto& [key, r] : registrations_) UnregisterHotKey(nullptr, r.id);
    if (timer_) KillTimer(nullptr, timer_);
    // Answer callers that queued work at the end.
    run_jobs();
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  std::mutex handler_mutex_;
  ShortcutHandler handler_;
  // Facility thread only.
  std::map<Key, Registration> registrations_;
  int next_id_ = 1;
  UINT_PTR timer_ = 0;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_win32_global_shortcuts() { return std::make_unique<Win32GlobalShortcuts>(); }

}  // namespace kestrova::platform
