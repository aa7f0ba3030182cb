// HttpClient over WinHTTP (synchronous, one session per request). WinHTTP has no total timeout:
// before every blocking step the step timeouts are set to what is left of the client's budget, so
// the request as a whole ends within it.
#include "platform/windows/winhttp_http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

}  // namespace

std::optional<std::string> winhttp_secure_failure_text(unsigned long code, unsigned long flags) {
  struct Reason {
    DWORD code, flag;
    const char* text;
  };
  static constexpr Reason reasons[] = {
      {ERROR_WINHTTP_SECURE_INVALID_CA, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       "the server's certificate is not trusted: it is not issued by a certificate authority this system trusts"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       "the server's certificate is made out to another host name"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "the server's certificate has expired or is not valid yet"},
      {ERROR_WINHTTP_SECURE_CERT_REVOKED, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED,
       "the server's certificate has been revoked"},
      {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
       "the server's certificate is not meant for a web server"},
      {ERROR_WINHTTP_SECURE_INVALID_CERT, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT,
       "the server's certificate is invalid"},
      {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
       "whether the server's certificate was revoked could not be checked"},
      // Wine reports every refused certificate this way too.
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
       "no secure connection to the server: its certificate was refused or no TLS version and cipher could be agreed"},
      {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, 0, "the server asks for a client certificate"},
  };
  const char* text = nullptr;
  for (const auto& r : reasons)
    if (code == r.code || (code == ERROR_WINHTTP_SECURE_FAILURE && (flags & r.flag))) {
      text = r.text;
      break;
    }
  if (!text && code == ERROR_WINHTTP_SECURE_FAILURE) text = "the server's certificate was refused";
  if (!text) return std::nullopt;
  return std::string(text) + " (WinHTTP error " + std::to_string(code) + ")";
}

namespace {

std::string winhttp_error_text(DWORD code, DWORD secure_flags = 0) {
  if (auto secure = winhttp_secure_failure_text(code, secure_flags)) return *secure;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (n && buffer) message = text::trim(windows::to_utf8(std::wstring_view(buffer, n)));
    if (buffer) LocalFree(buffer);
    if (message.empty()) message = "WinHTTP error " + std::to_string(code);
    return message;
  }
  return windows::windows_error_text(code);
}

// Windows code pages of the charsets a reply may name; unknown names read as UTF-8.
UINT code_page_of(const std::string& charset) {
  static constexpr std::pair<std::string_view, UINT> table[] = {
      {"gbk", 936},          {"gb2312", 936},       {"gb18030", 54936},   {"big5", 950},
      {"shift_jis", 932},    {"euc-jp", 20932},     {"euc-kr", 949},      {"iso-8859-1", 28591},
      {"latin1", 28591},     {"us-ascii", 20127},   {"iso-8859-2", 28592}, {"iso-8859-5", 28595},
      {"iso-8859-15", 28605}, {"koi8-r", 20866},    {"windows-1250", 1250}, {"windows-1251", 1251},
      {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1256", 1256},
  };
  for (const auto& [name, page] : table)
    if (charset == name) return page;
  return CP_UTF8;
}

std::string decode_utf16(const std::string& raw, bool big_endian) {
  std::wstring units(raw.size() / 2, L'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const unsigned char a = raw[2 * i], b = raw[2 * i + 1];
    units[i] = static_cast<wchar_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  }
  std::string out = windows::to_utf8(units);
  if (raw.size() % 2) out += "\xEF\xBF\xBD";
  return out;
}

// Decodes by the charset the reply names; undecodable bytes become replacement characters.
std::string decode_body(const std::string& raw, std::string_view content_type) {
  const std::string charset = content_type_charset(content_type);
  if (charset == "utf-16le" || charset == "utf-16") return decode_utf16(raw, false);
  if (charset == "utf-16be") return decode_utf16(raw, true);
  const UINT page = code_page_of(charset);
  if (page == CP_UTF8 || raw.empty() || raw.size() > INT_MAX) return text::to_valid_utf8(raw);
  const int n = MultiByteToWideChar(page, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  if (n <= 0) return text::to_valid_utf8(raw);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, raw.data(), static_cast<int>(raw.size()), wide.data(), n);
  return windows::to_utf8(wide);
}

// Collects the reasons of WinHTTP's secure-failure reports for one request.
void CALLBACK on_request_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info && length >= sizeof(DWORD))
    *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
}

// The user's Internet Options, as WinHTTP reads them.
struct UserProxySettings {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  UserProxySettings() {
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) config = {};
  }
  ~UserProxySettings() {
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
      if (text) GlobalFree(text);
  }
  UserProxySettings(const UserProxySettings&) = delete;
  UserProxySettings& operator=(const UserProxySettings&) = delete;
};

// The proxy a session is opened with.
struct SessionProxy {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy, bypass;
};

// Where a system without the automatic setting sends a request: a PAC file (the one named, or one
// found by auto-detection) decides when there is one; otherwise the named proxy with its bypass
// list; otherwise none. Finding and reading the PAC file takes at most `timeout_ms`.
SessionProxy user_proxy(const std::wstring& url, int timeout_ms) {
  UserProxySettings user;
  const auto& c = user.config;
  if (c.fAutoDetect || c.lpszAutoConfigUrl) {
    Handle finder(WinHttpOpen(L"Kestrova", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    WINHTTP_AUTOPROXY_OPTIONS pac{};
    if (c.fAutoDetect) {
      pac.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      pac.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (c.lpszAutoConfigUrl) {
      pac.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      pac.lpszAutoConfigUrl = c.lpszAutoConfigUrl;
    }
    pac.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    if (finder && WinHttpSetTimeouts(finder.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms) &&
        WinHttpGetProxyForUrl(finder.get(), url.c_str(), &pac, &found)) {
      SessionProxy out;
      if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && found.lpszProxy) {
        out.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        out.proxy = found.lpszProxy;
        if (found.lpszProxyBypass) out.bypass = found.lpszProxyBypass;
      }
      if (found.lpszProxy) GlobalFree(found.lpszProxy);
      if (found.lpszProxyBypass) GlobalFree(found.lpszProxyBypass);
      return out;
    }
    // No PAC file to be had: the settings below still apply.
  }
  SessionProxy out;
  if (c.lpszProxy && *c.lpszProxy) {
    out.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    out.proxy = c.lpszProxy;
    if (c.lpszProxyBypass) out.bypass = c.lpszProxyBypass;
  }
  return out;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HttpClientOptions options, WinHttpProxy proxy) : options_(std::move(options)), proxy_(proxy) {}

  std::expected<HttpResponse, HttpError> post_json(std::string_view url, std::string_view bearer_key,
                                                   std::string_view body) override {
    return perform(url, &bearer_key, body);
  }
  std::expected<HttpResponse, HttpError> get(std::string_view url) override { return perform(url, nullptr, {}); }

 private:
  std::expected<HttpResponse, HttpError> perform(std::string_view url, const std::string_view* key,
                                                 std::string_view body) {
    const auto deadline = Clock::now() + options_.timeout;
    auto error = [](HttpStage stage, std::string message, bool timed_out = false) {
      return std::unexpected(HttpError{stage, std::move(message), timed_out});
    };
    auto os_error = [&](HttpStage stage) {
      const DWORD code = GetLastError();
      return error(stage, winhttp_error_text(code), is_timeout(code));
    };
    if (!options_.ca_file.empty())
      return error(HttpStage::Build, "extra CA files are not supported by the WinHTTP client");
    if (body.size() > MAXDWORD) return error(HttpStage::Build, "request body is too large");

    std::wstring wide_url = windows::to_utf16(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
      return error(HttpStage::Build, "invalid URL: " + winhttp_error_text(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return error(HttpStage::Build, "unsupported URL scheme");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    DWORD secure_flags = 0;  // outlives the handles that report into it
    // The system's automatic setting follows the user's proxy, PAC file and auto-detection;
    // Windows before 8.1 refuses it, and the user's settings are read here instead.
    Handle session;
    if (proxy_ == WinHttpProxy::System)
      session.reset(WinHttpOpen(L"Kestrova", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const SessionProxy p = user_proxy(wide_url, static_cast<int>(std::clamp<long long>(left, 1, INT_MAX)));
      const bool named = p.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      // An empty bypass list is not "none" to WinHTTP.
      session.reset(WinHttpOpen(L"Kestrova", p.access, named ? p.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
                                named && !p.bypass.empty() ? p.bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return os_error(HttpStage::Build);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return os_error(HttpStage::Build);
    Handle request(WinHttpOpenRequest(connection.get(), key ? L"POST" : L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return os_error(HttpStage::Build);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
      return os_error(HttpStage::Build);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secure_flags);
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request.get(), on_request_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK)
      return os_error(HttpStage::Build);
    auto send_error = [&](DWORD code) {
      return error(HttpStage::Send, winhttp_error_text(code, secure_flags), is_timeout(code));
    };

    // Every step may take what is left of the budget, and no more.
    auto limit_step = [&](HttpStage stage) -> std::expected<void, HttpError> {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return error(stage, "operation timed out after " + std::to_string(options_.timeout.count()) + " ms", true);
      const int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
      DWORD response_ms = static_cast<DWORD>(ms);
      if (!WinHttpSetTimeouts(request.get(), ms, ms, ms, ms) ||
          !WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms))
        return os_error(stage);
      return {};
    };

    if (auto limited = limit_step(HttpStage::Send); !limited) return std::unexpected(limited.error());
    std::wstring headers;
    if (key) headers = L"Authorization: Bearer " + windows::to_utf16(*key) + L"\r\nContent-Type: application/json\r\n";
    const BOOL sent = WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                         static_cast<DWORD>(headers.size()),
                                         body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                         static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0);
    const DWORD sent_error = GetLastError();
    // The header text holds the key; wipe our copy once it is sent.
    SecureZeroMemory(headers.data(), headers.size() * sizeof(wchar_t));
    if (!sent) return send_error(sent_error);
    if (auto limited = limit_step(HttpStage::Send); !limited) return std::unexpected(limited.error());
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return send_error(GetLastError());

    HttpResponse response;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return os_error(HttpStage::Read);
    response.status = static_cast<long>(status);
    size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
      std::wstring content_type(size / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                              content_type.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        content_type.resize(size / sizeof(wchar_t));
        response.content_type = windows::to_utf8(content_type);
      }
    }

    std::string raw;
    for (;;) {
      if (auto limited = limit_step(HttpStage::Read); !limited) return std::unexpected(limited.error());
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &available)) return os_error(HttpStage::Read);
      if (available == 0) break;
      if (raw.size() + available > options_.max_body_bytes)
        return error(HttpStage::Read,
                     "response body is larger than " + std::to_string(options_.max_body_bytes) + " bytes");
      const std::size_t at = raw.size();
      raw.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), raw.data() + at, available, &read)) return os_error(HttpStage::Read);
      raw.resize(at + read);
    }
    response.body = decode_body(raw, response.content_type);
    return response;
  }

  HttpClientOptions options_;
  WinHttpProxy proxy_;
};

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_http_client(const HttpClientOptions& options, WinHttpProxy proxy) {
  return std::make_unique<WinHttpClient>(options, proxy);
}

}  // namespace kestrova::platform
