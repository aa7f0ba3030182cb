#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.hpp"

namespace kestrova::fakes {

// A window that records every operation in order as text ("show", "show_inactive", "hide",
// "focus", "unminimize", "position 865,920", "size 354x302", "on_top", "not_on_top",
// "click_through", "take_clicks") and answers monitor queries from what the test set.
class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label = "indicator") : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  void show() override { record("show", [&] { visible_ = true; }); }
  void show_inactive() override { record("show_inactive", [&] { visible_ = true; }); }
  void hide() override { record("hide", [&] { visible_ = false; }); }
  bool is_visible() const override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void set_focus() override { record("focus", [] {}); }
  void unminimize() override { record("unminimize", [] {}); }
  void set_position(platform::PhysicalPoint p) override {
    record("position " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position_ = p; });
  }
  std::optional<platform::PhysicalPoint> outer_position() const override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  void set_size(double w, double h) override {
    record("size " + num(w) + "x" + num(h), [&] { width_ = w, height_ = h; });
  }
  double scale_factor() const override {
    std::lock_guard lock(mutex_);
    return scale_;
  }
  std::optional<platform::MonitorInfo> current_monitor() const override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::optional<platform::MonitorInfo> primary_monitor() const override {
    std::lock_guard lock(mutex_);
    return primary_;
  }
  std::vector<platform::MonitorInfo> available_monitors() const override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  void set_always_on_top(bool on) override { record(on ? "on_top" : "not_on_top", [] {}); }
  void set_ignore_cursor_events(bool ignore) override {
    record(ignore ? "click_through" : "take_clicks", [&] { ignore_cursor_ = ignore; });
  }
  void set_focus_listener(std::function<void(bool)> listener) override {
    std::lock_guard lock(mutex_);
    focus_listener_ = std::move(listener);
  }

  // Test controls.
  // The same monitor for the current-monitor and the primary-monitor queries.
  void set_monitor(std::optional<platform::MonitorInfo> m) {
    std::lock_guard lock(mutex_);
    current_ = primary_ = m;
  }
  void set_current_monitor(std::optional<platform::MonitorInfo> m) {
    std::lock_guard lock(mutex_);
    current_ = m;
  }
  void set_primary_monitor(std::optional<platform::MonitorInfo> m) {
    std::lock_guard lock(mutex_);
    primary_ = m;
  }
  void set_monitors(std::vector<platform::MonitorInfo> m) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(m);
  }
  // Delivers a focus change as the shell would.
  void report_focus(bool focused) {
    std::function<void(bool)> f;
    {
      std::lock_guard lock(mutex_);
      f = focus_listener_;
    }
    if (f) f(focused);
  }
  void set_visible(bool v) {
    std::lock_guard lock(mutex_);
    visible_ = v;
  }
  void set_scale(double s) {
    std::lock_guard lock(mutex_);
    scale_ = s;
  }
  std::pair<double, double> size() const {
    std::lock_guard lock(mutex_);
    return {width_, height_};
  }
  bool ignores_cursor() const {
    std::lock_guard lock(mutex_);
    return ignore_cursor_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  template <class F>
  void record(std::string call, F change) {
    std::lock_guard lock(mutex_);
    change();
    calls_.push_back(std::move(call));
  }
  static std::string num(double v) {
    auto s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

  mutable std::mutex mutex_;
  std::string label_;
  bool visible_ = false;
  bool ignore_cursor_ = false;
  double width_ = 0, height_ = 0, scale_ = 1.0;
  std::optional<platform::PhysicalPoint> position_;
  std::optional<platform::MonitorInfo> current_;
  std::optional<platform::MonitorInfo> primary_;
  std::vector<platform::MonitorInfo> monitors_;
  std::function<void(bool)> focus_listener_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::fakes
