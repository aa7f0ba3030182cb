#pragma once
#include <map>
#include <mutex>
#include <string>

#include "platform/environment.hpp"

namespace kestrova::fakes {

class FakeEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    auto it = vars_.find(std::string(name));
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    vars_[name] = value;
  }
  void unset(const std::string& name) {
    std::lock_guard lock(mutex_);
    vars_.erase(name);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> vars_;
};

}  // namespace kestrova::fakes
