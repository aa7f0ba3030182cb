#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace kestrova::fakes {

class FakeClipboard final : public platform::Clipboard {
 public:
  Status write_text(std::string_view text) override {
    if (auto hook = on_write) hook();  // a copy: the hook may replace itself
    std::lock_guard lock(mutex_);
    ++writes_;
    if (error_) return fail(*error_);
    content_ = std::string(text);
    return {};
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::string content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }
  void set_content(std::string s) {
    std::lock_guard lock(mutex_);
    content_ = std::move(s);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::function<void()> on_write;  // runs before each write

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::string content_;
  int writes_ = 0;
};

}  // namespace kestrova::fakes
