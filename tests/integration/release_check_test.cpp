// check_latest_release over the real HTTP client against a manifest server on loopback.
#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/curl_http_client.hpp"
#include "update/release_check.hpp"

namespace kestrova::update {
namespace {

const std::string MANIFEST =
    R"({"ok":true,"version":"1.2.3","platform":"windows-x64","downloadUrl":"https://example.test/k.exe",)"
    R"("sha256":"ab12","releaseNotes":"修复","forceUpdate":false,"minimumSupportedVersion":"1.0.0",)"
    R"("publishedAt":"2026-01-02T03:04:05Z"})";

// Serves one scripted reply at the manifest path.
class ManifestServer {
 public:
  ManifestServer() {
    server_.Get("/downloads/kestrova/latest/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.status = status;
      if (body_delay.count() == 0) return res.set_content(body, "application/json");
      // The head and half the body at once, the rest after the pause.
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        const std::size_t half = body.size() / 2;
        sink.write(body.data(), half);
        std::this_thread::sleep_for(body_delay);
        sink.write(body.data() + half, body.size() - half);
        sink.done();
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ManifestServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/downloads/kestrova/latest/manifest.json";
  }

  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};       // before the response head
  std::chrono::milliseconds body_delay{0};  // in the middle of the body

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string check(ManifestServer& server, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  ReleaseCheck c(platform::make_curl_http_client, server.url(), timeout);
  auto r = c.check_latest_release();
  return r ? "ok " + to_json(*r).dump() : r.error();
}

TEST(ReleaseCheck, ManifestAnswers) {
  ManifestServer server;
  const std::string written =
      R"(ok {"ok":true,"version":"1.2.3","platform":"windows-x64","downloadUrl":"https://example.test/k.exe",)"
      R"("sha256":"ab12","releaseNotes":"修复","forceUpdate":false,"minimumSupportedVersion":"1.0.0",)"
      R"("publishedAt":"2026-01-02T03:04:05Z"})";
  struct Case {
    std::string name;
    int status;
    std::string body, answer_prefix;
  };
  std::string reordered = R"({"publishedAt":"2026-01-02T03:04:05Z","extra":[1,{"x":null}],"minimumSupportedVersion":"1.0.0",)"
                          R"("forceUpdate":false,"releaseNotes":"修复","sha256":"ab12",)"
                          R"("downloadUrl":"https://example.test/k.exe","platform":"windows-x64","version":"1.2.3",)"
                          R"("ok":true,"more":"y"})";
  std::string not_ok = MANIFEST;
  not_ok.replace(not_ok.find("\"ok\":true"), 9, "\"ok\":false");
  std::string no_published = MANIFEST.substr(0, MANIFEST.find(",\"publishedAt\"")) + "}";
  std::string forced_text = MANIFEST;
  forced_text.replace(forced_text.find("\"forceUpdate\":false"), 19, "\"forceUpdate\":\"true\"");
  const Case cases[] = {
      {"manifest", 200, MANIFEST, written},
      {"white space after it", 200, MANIFEST + " \r\n\t", written},
      {"extra keys, other order", 200, reordered, written},
      {"ok false is still an answer", 200, not_ok, "ok {\"ok\":false,"},
      {"404 with its body", 404, "Not Found", "release server returned HTTP 404: Not Found"},
      {"server error body is never parsed", 503, MANIFEST, "release server returned HTTP 503: " + MANIFEST},
      {"missing key", 200, no_published, "failed to parse release metadata: missing field `publishedAt`"},
      {"wrong type", 200, forced_text, "failed to parse release metadata: invalid type: string \"true\""},
      {"empty body", 200, "", "failed to parse release metadata: "},
      {"second object", 200, MANIFEST + "{}", "failed to parse release metadata: "},
      {"trailing text", 200, MANIFEST + "x", "failed to parse release metadata: "},
      {"reply over the cap", 200, std::string(256 * 1024 + 1, ' '), "failed to read release response: "},
  };
  for (const auto& c : cases) {
    server.status = c.status;
    server.body = c.body;
    auto answer = check(server);
    EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.name << ": " << answer;
  }
}

// A reply that does not finish within the timeout fails with the step that was running: the
// request while no head came, the body read once it had.
TEST(ReleaseCheck, SlowReplyFailsWithTheStepThatWasRunning) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    milliseconds head_delay, body_delay;
    std::string answer_prefix;
  } cases[] = {
      {"no head yet", milliseconds(2000), milliseconds(0), "release request failed: "},
      {"head, then a stalled body", milliseconds(0), milliseconds(2000), "failed to read release response: "},
  };
  for (const auto& c : cases) {
    ManifestServer server;
    server.body = MANIFEST;
    server.delay = c.head_delay;
    server.body_delay = c.body_delay;
    auto started = std::chrono::steady_clock::now();
    auto answer = check(server, milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(1500)) << c.name;
    EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.name << ": " << answer;
  }
}

TEST(ReleaseCheck, NothingListening) {
  std::string url;
  {
    ManifestServer gone;
    url = gone.url();
  }
  ReleaseCheck c(platform::make_curl_http_client, url, std::chrono::milliseconds(2000));
  auto r = c.check_latest_release();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("release request failed: ")) << r.error();
}

}  // namespace
}  // namespace kestrova::update
