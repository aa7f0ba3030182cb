#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace kestrova::fakes {

// Keeps registrations in memory; texts in `taken` are refused as held by another program.
// `fire` plays a press and release through the handler as the real facility would.
class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  void set_handler(platform::ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  Status register_shortcut(std::string_view text) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("register " + std::string(text));
    if (text.empty()) return fail("invalid shortcut: empty");
    if (taken.count(std::string(text))) return fail("shortcut " + std::string(text) + " is already taken by another program");
    if (!registered_.insert(std::string(text)).second) return fail("shortcut " + std::string(text) + " is already registered");
    return {};
  }
  Status unregister_shortcut(std::string_view text) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + std::string(text));
    if (!registered_.erase(std::string(text))) return fail("shortcut " + std::string(text) + " is not registered");
    return {};
  }
  void unregister_all() override {
    std::lock_guard lock(mutex_);
    registered_.clear();
  }
  bool is_registered(std::string_view text) const override {
    std::lock_guard lock(mutex_);
    return registered_.count(std::string(text)) > 0;
  }
  void fire(const std::string& canonical) {
    platform::ShortcutHandler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    if (!h) return;
    h(canonical, platform::ShortcutState::Pressed);
    h(canonical, platform::ShortcutState::Released);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::set<std::string> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }

  std::set<std::string> taken;

 private:
  mutable std::mutex mutex_;
  platform::ShortcutHandler handler_;
  std::set<std::string> registered_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::fakes
