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

// What the keyring says when it stays locked: the user dismissed its unlock prompt, or could not
// be asked.
CredentialError still_locked() {
  return credential_error(CredentialErrorKind::NoStorageAccess, "the keyring was not unlocked");
}

// Whether the entry has an item that is still locked; with `unlock`, the keyring first asks the
// user to unlock it. The lookup and the clear of the password calls pass over locked items as if
// there were none, which would make a dismissed prompt read as a missing key and a clear that
// did nothing report success.
std::expected<bool, CredentialError> has_locked_item(const std::string& s, const std::string& a, bool unlock) {
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0));
  GList* items =
      secret_password_search_sync(schema(), flags, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error) return std::unexpected(from_gerror(error));
  bool locked = false;
  for (GList* i = items; i; i = i->next)
    if (SECRET_IS_ITEM(i->data) && secret_item_get_locked(SECRET_ITEM(i->data))) locked = true;
  g_list_free_full(items, g_object_unref);
  return locked;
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
    if (!secret) {
      // The lookup has asked for the unlock already; a second prompt would only repeat it.
      auto locked = has_locked_item(s, a, false);
      if (!locked) return std::unexpected(locked.error());
      return std::unexpected(*locked ? still_locked() : credential_error(CredentialErrorKind::NoEntry));
    }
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
    auto clear = [&] {
      return secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    };
    gboolean removed = clear();
    if (error) return std::unexpected(from_gerror(error));
    if (removed) return {};
    // Nothing unlocked matched: ask for the unlock of a locked item, then clear it.
    auto locked = has_locked_item(s, a, true);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return std::unexpected(still_locked());
    removed = clear();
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
