// HttpClient over WinHTTP (synchronous, one session per request). WinHTTP has no total timeout:
// before every blocking step the step timeouts are set to what is left of the client's budget, so
// the request as a whole ends within it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "common/text.hpp"
#include "platform/http_client.hpp"
#include "platform/windows/utf16.hpp"

namespace kestrova::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

std::string winhttp_error_text(DWORD code) {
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

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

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

    Handle session(WinHttpOpen(L"Kestrova", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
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
    const DWORD send_error = GetLastError();
    // The header text holds the key; wipe our copy once it is sent.
    SecureZeroMemory(headers.data(), headers.size() * sizeof(wchar_t));
    if (!sent) return error(HttpStage::Send, winhttp_error_text(send_error), is_timeout(send_error));
    if (auto limited = limit_step(HttpStage::Send); !limited) return std::unexpected(limited.error());
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return os_error(HttpStage::Send);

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
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return std::make_unique<WinHttpClient>(options);
}

}  // namespace kestrova::platform
