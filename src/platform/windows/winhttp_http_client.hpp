#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/http_client.hpp"

namespace kestrova::platform {

// How the WinHTTP client finds the proxy of a request.
enum class WinHttpProxy {
  // The system's automatic proxy setting (Windows 8.1 and later: the user's proxy, PAC file and
  // auto-detection, with fail-over); where the system refuses it, UserSettings.
  System,
  // The user's Internet Options, read for each request: a PAC file (the one named, or one found
  // by auto-detection) when there is one, else the named proxy and its bypass list, else none.
  UserSettings,
};

// A refused secure connection is described by winhttp_secure_failure_text.
std::unique_ptr<HttpClient> make_winhttp_http_client(const HttpClientOptions& options,
                                                     WinHttpProxy proxy = WinHttpProxy::System);

// Plain words, with the code after them, for a WinHTTP error of a refused secure connection;
// `flags` are those of WinHTTP's secure-failure report, which say why a certificate was refused
// when the code (ERROR_WINHTTP_SECURE_FAILURE) does not. None for other errors.
std::optional<std::string> winhttp_secure_failure_text(unsigned long code, unsigned long flags);

}  // namespace kestrova::platform
