#pragma once
// HTTP(S) requests with a total timeout per client. Every operation blocks the calling thread;
// call it from a worker, never from the main thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Where a request failed: building it, sending it and waiting for the response head, or reading
// the body.
enum class HttpStage { Build, Send, Read };

struct HttpError {
  HttpStage stage = HttpStage::Send;
  std::string message;  // the library's description of the cause
  bool timed_out = false;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  // Decoded by the charset the reply names (UTF-8 when it names none); undecodable bytes replaced.
  std::string body;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{60'000};  // total, from connecting to the last body byte
  std::size_t max_body_bytes = 1 << 20;       // a larger body is a Read failure
  std::string ca_file;                        // extra trusted CA (PEM) for tests; empty: system store only
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POST with "Authorization: Bearer <key>" and "Content-Type: application/json". The body is sent
  // from the caller's memory without a copy.
  virtual std::expected<HttpResponse, HttpError> post_json(std::string_view url, std::string_view bearer_key,
                                                           std::string_view body) = 0;
  // GET with no body and no headers of the program's own.
  virtual std::expected<HttpResponse, HttpError> get(std::string_view url) = 0;
};

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when it names
// none. Shared by the back ends' body decoding.
std::string content_type_charset(std::string_view content_type);

// How the core gets a client per request: src/app passes the platform's factory, tests a fake.
// Every platform's client verifies certificates, takes http and https only and follows no
// redirects. A factory never fails: a client that cannot be set up reports HttpStage::Build
// from its operations.
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(const HttpClientOptions& options)>;

}  // namespace kestrova::platform
