#pragma once
#include <memory>

#include "platform/http_client.hpp"

namespace kestrova::platform {

// libcurl, opened at the first request (dlopen); the system's CA store plus `ca_file`.
std::unique_ptr<HttpClient> make_curl_http_client(const HttpClientOptions& options);

}  // namespace kestrova::platform
