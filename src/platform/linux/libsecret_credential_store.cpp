#include "platform/linux/libsecret_credential_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace kestrova::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.halvorn.kestrova.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A locked, missing or unreachable keyring is "no storage access"; anything else a platform failure.
CredentialError from_gerror(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  bool access = false;
  if (error) {
    access = (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
             error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  }
  if (error) g_error_free(error);
  return credential_error(access ? CredentialErrorKind::NoStorageAccess : CredentialErrorKind::PlatformFailure,
                          message);
}

class LibsecretCredentialStore final : public CredentialStore {
 public:
  std::expected<std::string, CredentialError> read(std::string_view service, std::string_view account) override {
    GError* error = nullptr;
    std::string s(service), a(account);
    // The binary lookup gives the stored bytes with their length: a C string would end at a NUL.
    SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                             a.c_str(), nullptr);
    if (error) {
      if (secret) secret_value_unref(secret);
      return std::unexpected(from_gerror(error));
    }
    if (!secret) return std::unexpected(credential_error(CredentialErrorKind::NoEntry));
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::string value(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(secret);
    // Another program may have stored bytes that are no text; they never reach a caller.
    if (!text::is_valid_utf8(value)) {
      std::fill(value.begin(), value.end(), '\0');
      return std::unexpected(credential_error(CredentialErrorKind::BadEncoding));
    }
    return value;
  }

  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override {
    GError* error = nullptr;
    std::string s(service), a(account);
    std::string label = "Kestrova " + a;
    // Stored with its length, so a key holding U+0000 is kept whole.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                    &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    secret_value_unref(value);
    if (error || !ok) return std::unexpected(from_gerror(error));
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    GError* error = nullptr;
    std::string s(service), a(account);
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                  a.c_str(), nullptr);
    if (error) return std::unexpected(from_gerror(error));
    if (!removed) return std::unexpected(credential_error(CredentialErrorKind::NoEntry));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_credential_store() {
  return std::make_unique<LibsecretCredentialStore>();
}

}  // namespace kestrova::platform
