#include "update/release_check.hpp"

namespace kestrova::update {

const json::Record<LatestRelease>& latest_release_record() {
  using json::field, json::REQUIRED;
  using R = LatestRelease;
  static const json::Record<LatestRelease> record{
      "LatestRelease",
      {
          field("ok", &R::ok, REQUIRED),
          field("version", &R::version, REQUIRED),
          field("platform", &R::platform, REQUIRED),
          field("downloadUrl", &R::downloadUrl, REQUIRED),
          field("sha256", &R::sha256, REQUIRED),
          field("releaseNotes", &R::releaseNotes, REQUIRED),
          field("forceUpdate", &R::forceUpdate, REQUIRED),
          field("minimumSupportedVersion", &R::minimumSupportedVersion, REQUIRED),
          field("publishedAt", &R::publishedAt, REQUIRED),
      }};
  return record;
}

Result<LatestRelease> parse_latest_release(std::string_view body) { return latest_release_record().parse(body); }

json::OrderedJson to_json(const LatestRelease& release) { return latest_release_record().to_json(release); }

ReleaseCheck::ReleaseCheck(HttpClientFactory make_client, std::string manifest_url, std::chrono::milliseconds timeout)
    : make_client_(std::move(make_client)), manifest_url_(std::move(manifest_url)), timeout_(timeout) {}

Result<LatestRelease> ReleaseCheck::check_latest_release() const {
  platform::HttpClientOptions options;
  options.timeout = timeout_;
  options.max_body_bytes = MAX_RELEASE_RESPONSE_BYTES;
  auto client = make_client_ ? make_client_(options) : nullptr;
  if (!client) return fail("failed to create release request: no HTTP client");
  auto response = client->get(manifest_url_);
  if (!response) {
    const auto& e = response.error();
    const char* step = e.stage == platform::HttpStage::Build  ? "failed to create release request: "
                       : e.stage == platform::HttpStage::Read ? "failed to read release response: "
                                                              : "release request failed: ";
    return fail(step + e.message);
  }
  if (response->status < 200 || response->status > 299)
    return fail("release server returned HTTP " + std::to_string(response->status) + ": " + response->body);
  auto release = parse_latest_release(response->body);
  if (!release) return fail("failed to parse release metadata: " + release.error());
  return release;
}

}  // namespace kestrova::update
