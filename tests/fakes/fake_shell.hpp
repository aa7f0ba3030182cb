#pragma once
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_window.hpp"
#include "platform/shell.hpp"

namespace kestrova::fakes {

// A shell whose main thread is the caller's: posted work runs at once. Records created window
// specs, broadcast events and the quit code; `refuse_windows` makes create_window fail for those
// labels.
class FakeShell final : public platform::Shell {
 public:
  FakeShell() : Shell(broadcast) {}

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
  void emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::string(event), payload});
  }
  void post(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  int run() override { return quit_code().value_or(0); }
  void end_loop(int code) override {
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
  // Every event is recorded once, as a broadcast.
  static std::span<const std::string_view> broadcast(std::string_view) {
    static constexpr std::string_view ALL[] = {"*"};
    return ALL;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<platform::WindowSpec> specs_;
  std::vector<Event> events_;
  std::optional<int> quit_code_;
};

}  // namespace kestrova::fakes
