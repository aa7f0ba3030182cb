#pragma once
// Credential Manager for code under test that asks for the program's own entries (service
// school.orbalin.kestrova): those belong to whoever runs the tests, so every request goes to a
// service of the tests' own instead.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/windows/credman_credential_store.hpp"

namespace win32_test {

class OwnCredentials final : public kestrova::platform::CredentialStore {
 public:
  explicit OwnCredentials(std::string service) : service_(std::move(service)) {}

  std::expected<std::string, kestrova::platform::CredentialError> read(std::string_view service,
                                                                      std::string_view account) override {
    note(service);
    return store_->read(service_, account);
  }
  std::expected<void, kestrova::platform::CredentialError> write(std::string_view service, std::string_view account,
                                                                 std::string_view secret) override {
    note(service);
    return store_->write(service_, account, secret);
  }
  std::expected<void, kestrova::platform::CredentialError> remove(std::string_view service,
                                                                  std::string_view account) override {
    note(service);
    return store_->remove(service_, account);
  }

  // The services the code under test asked for.
  std::set<std::string> services_asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void note(std::string_view service) {
    std::lock_guard lock(mutex_);
    asked_.emplace(service);
  }

  const std::string service_;
  std::unique_ptr<kestrova::platform::CredentialStore> store_ = kestrova::platform::make_credman_credential_store();
  mutable std::mutex mutex_;
  std::set<std::string> asked_;
};

}  // namespace win32_test
