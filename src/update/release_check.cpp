#include "update/release_check.hpp"

namespace kestrova::update {

const json::RecordSpec& latest_release_spec() {
  using K = json::FieldKind;
  static const json::RecordSpec spec{"LatestRelease",
                                     {
                                         {"ok", K::Bool, false, true, nullptr, {}},
                                         {"version", K::String, false, true, nullptr, {}},
                                         {"platform", K::String, false, true, nullptr, {}},
                                         {"downloadUrl", K::String, false, true, nullptr, {}},
                                         {"sha256", K::String, false, true, nullptr, {}},
                                         {"releaseNotes", K::String, false, true, nullptr, {}},
                                         {"forceUpdate", K::Bool, false, true, nullptr, {}},
                                         {"minimumSupportedVersion", K::String, false, true, nullptr, {}},
                                         {"publishedAt", K::String, false, true, nullptr, {}},
                                     },
                                     false,
                                     false};
  return spec;
}

Result<LatestRelease> parse_latest_release(std::string_view body) {
  auto r = json::parse_record(body, latest_release_spec());
  if (!r) return fail(r.error());
  LatestRelease out;
  out.ok = r->at("ok").get<bool>();
  out.version = r->at("version").get<std::string>();
  out.platform = r->at("platform").get<std::string>();
  out.downloadUrl = r->at("downloadUrl").get<std::string>();
  out.sha256 = r->at("sha256").get<std::string>();
  out.releaseNotes = r->at("releaseNotes").get<std::string>();
  out.forceUpdate = r->at("forceUpdate").get<bool>();
  out.minimumSupportedVersion = r->at("minimumSupportedVersion").get<std::string>();
  out.publishedAt = r->at("publishedAt").get<std::string>();
  return out;
}

json::OrderedJson to_json(const LatestRelease& r) {
  json::OrderedJson j = json::OrderedJson::object();
  j["ok"] = r.ok;
  j["version"] = r.version;
  j["platform"] = r.platform;
  j["downloadUrl"] = r.downloadUrl;
  j["sha256"] = r.sha256;
  j["releaseNotes"] = r.releaseNotes;
  j["forceUpdate"] = r.forceUpdate;
  j["minimumSupportedVersion"] = r.minimumSupportedVersion;
  j["publishedAt"] = r.publishedAt;
  return j;
}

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
