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
  Status write_primary_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (primary_error_) return fail(*primary_error_);
    primary_ = std::string(text);
    return {};
  }
  void fail_primary_with(std::string error) {
    std::lock_guard lock(mutex_);
    primary_error_ = std::move(error);
  }
  std::string primary() const {
    std::lock_guard lock(mutex_);
    return primary_;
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
  std::optional<std::string> error_, primary_error_;
  std::string content_, primary_;
  int writes_ = 0;
};

}  // namespace kestrova::fakes
