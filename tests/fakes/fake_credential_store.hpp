#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace kestrova::fakes {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  std::expected<std::string, platform::CredentialError> read(std::string_view s, std::string_view a) override {
    std::lock_guard lock(mutex_);
    ++reads;
    if (fail_next) return std::unexpected(take_failure());
    auto it = entries_.find(key(s, a));
    if (it == entries_.end()) return std::unexpected(platform::credential_error(platform::CredentialErrorKind::NoEntry));
    return it->second;
  }
  std::expected<void, platform::CredentialError> write(std::string_view s, std::string_view a,
                                                       std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++writes;
    if (fail_next) return std::unexpected(take_failure());
    entries_[key(s, a)] = std::string(secret);
    return {};
  }
  std::expected<void, platform::CredentialError> remove(std::string_view s, std::string_view a) override {
    std::lock_guard lock(mutex_);
    ++removes;
    if (fail_next) return std::unexpected(take_failure());
    if (entries_.erase(key(s, a)) == 0)
      return std::unexpected(platform::credential_error(platform::CredentialErrorKind::NoEntry));
    return {};
  }

  std::optional<std::string> entry(std::string_view s, std::string_view a) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(s, a));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string_view s, std::string_view a, std::string v) {
    std::lock_guard lock(mutex_);
    entries_[key(s, a)] = std::move(v);
  }

  std::optional<platform::CredentialError> fail_next;
  int reads = 0, writes = 0, removes = 0;

 private:
  static std::string key(std::string_view s, std::string_view a) { return std::string(a) + "." + std::string(s); }
  platform::CredentialError take_failure() {
    auto e = *fail_next;
    fail_next.reset();
    return e;
  }
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace kestrova::fakes
