#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "platform/desktop.hpp"

namespace kestrova::fakes {

// Records every key event with the fake clock's monotonic time; send number `fail_at` (1-based,
// 0 = never) fails and sends nothing.
struct KeyLog {
  struct Entry {
    std::uint16_t virtual_key;
    bool down;
    std::int64_t at_ms;
  };
  std::vector<Entry> entries;
  int sends = 0;
  int fail_at = 0;
};

class FakeKeyInjector final : public platform::KeyInjector {
 public:
  FakeKeyInjector(KeyLog& log, const FakeClock* clock, std::mutex& mutex) : log_(log), clock_(clock), mutex_(mutex) {}
  Status send(std::span<const platform::KeyEvent> events) override {
    std::lock_guard lock(mutex_);
    ++log_.sends;
    if (log_.sends == log_.fail_at) return fail("injection refused");
    std::int64_t at = clock_ ? clock_->monotonic_now().time_since_epoch() / std::chrono::milliseconds(1) : 0;
    for (auto e : events) log_.entries.push_back({e.virtual_key, e.down, at});
    return {};
  }

 private:
  KeyLog& log_;
  const FakeClock* clock_;
  std::mutex& mutex_;
};

struct FakeWindowInfo {
  std::uint32_t pid = 200;
  std::optional<std::string> class_name = "Notepad";
  std::optional<std::string> title = "Untitled";
  bool shell = false;
  bool minimized = false;
  platform::PasteKeys paste_keys = platform::PasteKeys::CtrlV;
};

// A desktop of scripted windows. Process id 100 is "us".
class FakeDesktop final : public platform::Desktop {
 public:
  using Win = FakeWindowInfo;
  static constexpr std::uint32_t OWN_PID = 100;

  explicit FakeDesktop(const FakeClock* clock = nullptr) : clock_(clock) {}

  // Scripting.
  void add_window(platform::WindowHandle w, Win win = {}) {
    std::lock_guard lock(mutex_);
    windows_[w] = std::move(win);
  }
  void remove_window(platform::WindowHandle w) {
    std::lock_guard lock(mutex_);
    windows_.erase(w);
  }
  void set_foreground_window(platform::WindowHandle w) {
    std::lock_guard lock(mutex_);
    foreground_ = w;
  }
  // A modifier counts as down until the fake clock's monotonic time reaches `until_ms`.
  void hold_key(std::uint16_t vk, std::int64_t until_ms) {
    std::lock_guard lock(mutex_);
    held_until_[vk] = until_ms;
  }
  void set_minimized(platform::WindowHandle w, bool minimized) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(w); it != windows_.end()) it->second.minimized = minimized;
  }
  void refuse_focus(bool refuse) { refuse_focus_ = refuse; }
  void fail_injector_open(bool f) { fail_open_ = f; }
  void fail_key_send_at(int n) {
    std::lock_guard lock(mutex_);
    keys_.fail_at = n;
  }
  // Runs at the start of every query and action, outside the fake's lock, with its name
  // ("foreground", "is_window", "pid", "class", "title", "shell", "minimized", "set_foreground") and window:
  // the place to make a window vanish or another thread's work happen at that moment.
  std::function<void(std::string_view, platform::WindowHandle)> on_query;

  // Observation.
  std::vector<KeyLog::Entry> key_events() const {
    std::lock_guard lock(mutex_);
    return keys_.entries;
  }
  std::vector<platform::WindowHandle> focus_requests() const {
    std::lock_guard lock(mutex_);
    return focus_requests_;
  }
  std::vector<std::uint32_t> allowed_processes() const {
    std::lock_guard lock(mutex_);
    return allowed_;
  }
  std::vector<std::int64_t> focus_times_ms() const {
    std::lock_guard lock(mutex_);
    return focus_times_;
  }
  int injectors_opened() const { return opened_; }

  // platform::Desktop
  platform::WindowHandle foreground_window() override {
    hook("foreground", 0);
    std::lock_guard lock(mutex_);
    return foreground_;
  }
  bool is_window(platform::WindowHandle w) override {
    hook("is_window", w);
    std::lock_guard lock(mutex_);
    return windows_.count(w) > 0;
  }
  std::uint32_t window_process_id(platform::WindowHandle w) override {
    hook("pid", w);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    return it == windows_.end() ? 0 : it->second.pid;
  }
  std::uint32_t current_process_id() override { return OWN_PID; }
  std::optional<std::string> class_name(platform::WindowHandle w) override {
    hook("class", w);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    return it == windows_.end() ? std::nullopt : it->second.class_name;
  }
  std::optional<std::string> window_title(platform::WindowHandle w) override {
    hook("title", w);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    return it == windows_.end() ? std::nullopt : it->second.title;
  }
  bool is_desktop_shell(platform::WindowHandle w) override {
    hook("shell", w);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    return it != windows_.end() && it->second.shell;
  }
  bool is_minimized(platform::WindowHandle w) override {
    hook("minimized", w);
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    return it != windows_.end() && it->second.minimized;
  }
  platform::PasteKeys paste_keys(platform::WindowHandle w) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w);
    return it == windows_.end() ? platform::PasteKeys::CtrlV : it->second.paste_keys;
  }
  bool allow_set_foreground(std::uint32_t pid) override {
    std::lock_guard lock(mutex_);
    allowed_.push_back(pid);
    return true;
  }
  bool set_foreground(platform::WindowHandle w) override {
    hook("set_foreground", w);
    {
      std::lock_guard lock(mutex_);
      focus_requests_.push_back(w);
      focus_times_.push_back(now_ms());
    }
    std::lock_guard lock(mutex_);
    if (refuse_focus_ || windows_.count(w) == 0) return false;
    foreground_ = w;
    return true;
  }
  bool key_down(std::uint16_t vk) override {
    std::lock_guard lock(mutex_);
    auto it = held_until_.find(vk);
    return it != held_until_.end() && now_ms() < it->second;
  }
  Result<std::unique_ptr<platform::KeyInjector>> open_key_injector() override {
    ++opened_;
    if (fail_open_) return fail("no input device");
    return std::unique_ptr<platform::KeyInjector>(std::make_unique<FakeKeyInjector>(keys_, clock_, mutex_));
  }

 private:
  void hook(std::string_view name, platform::WindowHandle w) {
    if (auto h = on_query) h(name, w);  // a copy: the hook may replace itself
  }
  std::int64_t now_ms() const {
    return clock_ ? clock_->monotonic_now().time_since_epoch() / std::chrono::milliseconds(1) : 0;
  }

  const FakeClock* clock_;
  mutable std::mutex mutex_;
  std::map<platform::WindowHandle, Win> windows_;
  std::map<std::uint16_t, std::int64_t> held_until_;
  platform::WindowHandle foreground_ = 0;
  bool refuse_focus_ = false;
  bool fail_open_ = false;
  int opened_ = 0;
  KeyLog keys_;
  std::vector<platform::WindowHandle> focus_requests_;
  std::vector<std::int64_t> focus_times_;
  std::vector<std::uint32_t> allowed_;
};

}  // namespace kestrova::fakes
