#pragma once
// The update check: one GET of the release manifest per call, parsed into a LatestRelease and
// handed back unchanged. Versions are compared by the page, nothing is downloaded or cached.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "platform/http_client.hpp"

namespace kestrova::update {

struct LatestRelease {
  bool ok = false;
  std::string version;
  std::string platform;
  std::string downloadUrl;
  std::string sha256;
  std::string releaseNotes;
  bool forceUpdate = false;
  std::string minimumSupportedVersion;
  std::string publishedAt;
  bool operator==(const LatestRelease&) const = default;
};

// All nine keys required, no nulls, exact types, other keys ignored.
const json::Record<LatestRelease>& latest_release_record();
// The manifest body; only white space may follow the object. The error is the reader's message.
Result<LatestRelease> parse_latest_release(std::string_view body);
// The nine keys in table order.
json::OrderedJson to_json(const LatestRelease& release);

inline constexpr std::chrono::milliseconds RELEASE_REQUEST_TIMEOUT{20'000};
// A larger manifest reply is a read failure.
inline constexpr std::size_t MAX_RELEASE_RESPONSE_BYTES = 256 * 1024;

using HttpClientFactory = std::function<std::unique_ptr<platform::HttpClient>(const platform::HttpClientOptions&)>;

class ReleaseCheck {
 public:
  // `make_client` is called once per check with the timeout and the reply cap.
  ReleaseCheck(HttpClientFactory make_client, std::string manifest_url,
               std::chrono::milliseconds timeout = RELEASE_REQUEST_TIMEOUT);

  // Blocks for up to the timeout: call it from a worker. Errors, by step:
  // "failed to create release request: ", "release request failed: ",
  // "failed to read release response: " and the cause; "release server returned HTTP <code>: <body>";
  // "failed to parse release metadata: " and the reader's message.
  Result<LatestRelease> check_latest_release() const;

 private:
  HttpClientFactory make_client_;
  std::string manifest_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace kestrova::update
