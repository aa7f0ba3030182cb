// HttpClient over libcurl (one easy handle per request, blocking). libcurl and the TLS stack it
// brings are opened at the first request, not at launch: about 17 ms before main and 4 MB that a
// start-up without any request never needs. The header gives only the types and constants.
#include <curl/curl.h>
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "common/text.hpp"
#include "platform/linux/curl_http_client.hpp"

namespace kestrova::platform {

namespace {

// Converts with iconv; each byte it cannot decode becomes U+FFFD. Unknown charsets read as UTF-8.
std::string decode_body(const std::string& raw, std::string_view content_type) {
  const std::string charset = content_type_charset(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return text::to_valid_utf8(raw);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::to_valid_utf8(raw);
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  char buffer[4096];
  while (true) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    const std::size_t r = iconv(cd, in_left ? &in : nullptr, &in_left, &o, &o_left);
    out.append(buffer, sizeof buffer - o_left);
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): replace one byte and go on.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (in_left == 0) break;
  }
  iconv_close(cd);
  return text::to_valid_utf8(out);
}

struct Transfer {
  std::size_t max_body = 0;
  std::string body;
  bool too_large = false;
  bool head_done = false;  // the final (non-1xx) response head has been read
  bool informational = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->head_done = true;
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const std::size_t sp = line.find(' ');
    t->informational = sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1';
  } else if (line == "\r\n" || line == "\n") {
    if (!t->informational) t->head_done = true;
  }
  return n;
}

// The few calls this client makes, looked up once in the library the build was linked against.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Null when the library or one of its calls cannot be found. Any thread.
const Curl* curl() {
  static const Curl* loaded = [] () -> const Curl* {
    // Never closed: handles and the global state live until the process ends.
    void* lib = dlopen(KESTROVA_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Curl api;
    bool found = true;
    auto bind = [&](auto& fn, const char* name) {
      void* symbol = dlsym(lib, name);
      found = found && symbol;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    if (!found || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
  }();
  return loaded;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  std::expected<HttpResponse, HttpError> post_json(std::string_view url, std::string_view bearer_key,
                                                   std::string_view body) override {
    return perform(url, &bearer_key, body);
  }
  std::expected<HttpResponse, HttpError> get(std::string_view url) override { return perform(url, nullptr, {}); }

 private:
  std::expected<HttpResponse, HttpError> perform(std::string_view url, const std::string_view* key,
                                                 std::string_view body) {
    auto build_error = [](std::string message) {
      return std::unexpected(HttpError{HttpStage::Build, std::move(message), false});
    };
    const Curl* api = curl();
    CURL* h = api ? api->easy_init() : nullptr;
    if (!h) return build_error("failed to initialise libcurl");
    std::unique_ptr<CURL, void (*)(CURL*)> handle(h, api->easy_cleanup);
    curl_slist* headers = nullptr;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(nullptr, api->slist_free_all);

    Transfer transfer;
    transfer.max_body = options_.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url_text(url);

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = api->easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, url_text.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) set(CURLOPT_CAINFO, options_.ca_file.c_str());
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    std::string authorization;
    if (key) {
      authorization = "Authorization: Bearer " + std::string(*key);
      for (const char* line : {authorization.c_str(), "Content-Type: application/json", "Expect:"}) {
        curl_slist* next = api->slist_append(headers, line);
        if (!next) return build_error("failed to build request headers");
        headers = next;
        if (!header_list) header_list.reset(headers);  // the first node owns the list
      }
      set(CURLOPT_HTTPHEADER, headers);
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    if (rc != CURLE_OK) return build_error(api->easy_strerror(rc));

    rc = api->easy_perform(h);
    // The header line holds the key; wipe our copy once it is sent.
    std::fill(authorization.begin(), authorization.end(), '\0');
    if (rc != CURLE_OK) {
      HttpError e;
      e.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        e.stage = HttpStage::Read;
        e.message = "response body is larger than " + std::to_string(options_.max_body_bytes) + " bytes";
      } else {
        e.stage = transfer.head_done ? HttpStage::Read : HttpStage::Send;
        e.message = error_buffer[0] ? std::string(error_buffer) : std::string(api->easy_strerror(rc));
      }
      return std::unexpected(std::move(e));
    }
    HttpResponse response;
    api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    const char* content_type = nullptr;
    if (api->easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
      response.content_type = content_type;
    response.body = decode_body(transfer.body, response.content_type);
    return response;
  }

  HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client(const HttpClientOptions& options) {
  return std::make_unique<CurlHttpClient>(options);
}

}  // namespace kestrova::platform
