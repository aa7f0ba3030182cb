#pragma once
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace kestrova::fakes {

// A window that records every operation in order ("show", "hide", "size 354x302", ...).
// `fail_next` makes the next operation of that name do nothing (the real back end reports no
// failures through Window either).
class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void show() override { record("show", true); }
  void show_inactive() override { record("show_inactive", true); }
  void hide() override { record("hide", false); }
  bool is_visible() const override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void set_focus() override { record("focus"); }
  void unminimize() override { record("unminimize"); }
  void set_position(platform::PhysicalPoint p) override {
    record("position " + std::to_string(p.x) + "," + std::to_string(p.y));
    std::lock_guard lock(mutex_);
    position_ = p;
  }
  std::optional<platform::PhysicalPoint> outer_position() const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  void set_size(double w, double h) override {
    record("size " + number(w) + "x" + number(h));
    std::lock_guard lock(mutex_);
    width_ = w, height_ = h;
  }
  double scale_factor() const override {
    std::lock_guard lock(mutex_);
    return scale_;
  }
  std::optional<platform::MonitorInfo> current_monitor() const override {
    std::lock_guard lock(mutex_);
    return monitor_;
  }
  std::optional<platform::MonitorInfo> primary_monitor() const override {
    std::lock_guard lock(mutex_);
    return monitor_;
  }
  void set_always_on_top(bool on) override { record(on ? "on_top" : "not_on_top"); }
  void set_ignore_cursor_events(bool ignore) override { record(ignore ? "click_through" : "take_clicks"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::pair<double, double> size() const {
    std::lock_guard lock(mutex_);
    return {width_, height_};
  }
  void set_visible(bool v) {
    std::lock_guard lock(mutex_);
    visible_ = v;
  }
  void set_scale(double s) {
    std::lock_guard lock(mutex_);
    scale_ = s;
  }
  void set_monitor(std::optional<platform::MonitorInfo> m) {
    std::lock_guard lock(mutex_);
    monitor_ = m;
  }

 private:
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  void record(std::string call, std::optional<bool> visible = std::nullopt) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (visible) visible_ = *visible;
  }

  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool visible_ = false;
  double width_ = 0, height_ = 0, scale_ = 1.0;
  std::optional<platform::PhysicalPoint> position_;
  std::optional<platform::MonitorInfo> monitor_;
};

// A shell whose main thread is the caller's: posted work runs at once. Records created window
// specs, broadcast events and the quit code; `refuse_windows` makes create_window fail for those
// labels.
class FakeShell final : public platform::Shell {
 public:
  Result<platform::Window*> create_window(const platform::WindowSpec& spec) override {
    std::lock_guard lock(mutex_);
    if (refuse_windows.count(spec.label)) return fail("failed to create window " + spec.label);
    auto& w = windows_[spec.label];
    if (!w) {
      w = std::make_unique<FakeWindow>(spec.label);
      specs_.push_back(spec);
    }
    return w.get();
  }
  platform::Window* window(std::string_view label) override { return fake_window(label); }
  FakeWindow* fake_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
  }
  void emit(std::string_view event, const json::OrderedJson& payload) override { emit_to("*", event, payload); }
  void emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), payload});
  }
  void post(std::function<void()> fn) override { fn(); }
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void quit(int code) override {
    std::lock_guard lock(mutex_);
    quit_code_ = code;
  }

  struct Event {
    std::string target;  // "*" for a broadcast
    std::string name;
    json::OrderedJson payload;
  };
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<platform::WindowSpec> specs() const {
    std::lock_guard lock(mutex_);
    return specs_;
  }
  std::optional<int> quit_code() const {
    std::lock_guard lock(mutex_);
    return quit_code_;
  }

  std::set<std::string> refuse_windows;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<platform::WindowSpec> specs_;
  std::vector<Event> events_;
  std::optional<int> quit_code_;
};

}  // namespace kestrova::fakes
