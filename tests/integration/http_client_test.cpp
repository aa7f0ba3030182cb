// The libcurl client against the local stand-in: methods and headers, charsets, the three failure
// stages, timeouts, damaged and oversized replies, and certificate verification over TLS.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/curl_http_client.hpp"
#include "stand_in_process.hpp"

namespace kestrova {
namespace {

using platform::HttpStage;
using testing::StandInProcess;

std::unique_ptr<platform::HttpClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                             std::size_t cap = 1 << 20, std::string ca = "") {
  return platform::make_curl_http_client({timeout, cap, std::move(ca)});
}

const std::string CHAT = R"({"model":"qwen-plus","messages":[{"content":"ping","role":"user"}]})";

TEST(CurlHttpClient, PostSendsBearerKeyAndJson) {
  StandInProcess s;
  auto r = client()->post_json(s.base_url() + "/chat/completions", "sk-kestrova-test", CHAT);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_type, "application/json");
  EXPECT_EQ(json::Json::parse(r->body).at("choices").at(0).at("message").at("content"), "pong");
  const auto log = s.requests();
  EXPECT_EQ(log.at(0).at("authorization"), "Bearer sk-kestrova-test");
  EXPECT_EQ(log.at(0).at("content_type"), "application/json");
  EXPECT_EQ(log.at(0).at("body"), CHAT);
}

TEST(CurlHttpClient, GetSendsNoHeadersOfItsOwn) {
  StandInProcess s;
  s.script(R"({"method":"GET","text":"{\"version\":\"9.9.9\"}"})");
  auto r = client()->get(s.origin() + "/downloads/kestrova/latest/manifest.json");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"version":"9.9.9"})");
  const auto headers = s.requests().at(0).at("headers");
  EXPECT_FALSE(headers.contains("Authorization"));
  EXPECT_FALSE(headers.contains("Content-Type"));
  auto missing = client()->get(s.origin() + "/downloads/other.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(CurlHttpClient, DecodesTheCharsetTheReplyNames) {
  StandInProcess s;
  // "café" in ISO-8859-1, then bytes that are not UTF-8 without a charset.
  s.script(R"([{"method":"GET","body_base64":"Y2Fm6Q==","content_type":"text/plain; charset=ISO-8859-1"},
               {"method":"GET","body_base64":"Yf9i","content_type":"text/plain"}])");
  auto latin = client()->get(s.origin() + "/a");
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->body, "café");
  auto broken = client()->get(s.origin() + "/b");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->body, "a\uFFFDb");
}

TEST(CurlHttpClient, FailuresNameTheirStage) {
  StandInProcess s;
  const std::string url = s.base_url() + "/chat/completions";
  const struct {
    std::string step;
    HttpStage stage;
    bool timed_out;
    std::size_t cap;
  } cases[] = {
      {R"({"delay_ms":2000})", HttpStage::Send, true, 1 << 20},
      {R"({"body_delay_ms":2000})", HttpStage::Read, true, 1 << 20},
      {R"({"truncate":true})", HttpStage::Read, false, 1 << 20},
      {R"({"pad_to_bytes":1100000})", HttpStage::Read, false, 1 << 20},
      {R"({"pad_to_bytes":5000,"body_delay_ms":1})", HttpStage::Read, false, 4096},
  };
  for (const auto& c : cases) {
    s.script(c.step);
    auto r = client(std::chrono::milliseconds(400), c.cap)->post_json(url, "sk-kestrova-test", CHAT);
    ASSERT_FALSE(r) << c.step;
    EXPECT_EQ(r.error().stage, c.stage) << c.step << ": " << r.error().message;
    EXPECT_EQ(r.error().timed_out, c.timed_out) << c.step << ": " << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
  }
  auto big = client(std::chrono::seconds(5), 1 << 20);
  s.script(R"({"pad_to_bytes":1100000})");
  EXPECT_EQ(big->post_json(url, "k", CHAT).error().message, "response body is larger than 1048576 bytes");
}

TEST(CurlHttpClient, UnreachableAndUnusableUrlsAreSendFailures) {
  for (const char* url : {"http://127.0.0.1:1/chat/completions", "/chat/completions", "ftp://127.0.0.1/x"}) {
    auto r = client()->post_json(url, "k", CHAT);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().stage, HttpStage::Send) << url << ": " << r.error().message;
  }
}

class CurlTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fakes::TempDir();
    const std::string d = dir_->path().string();
    const std::string cmd =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 "
        "-subj /CN=kestrova-test-ca 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
        "-extfile ext.cnf 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 1 -subj /CN=other 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string file(const char* name) { return (dir_->path() / name).string(); }
  static fakes::TempDir* dir_;
};
fakes::TempDir* CurlTls::dir_ = nullptr;

TEST_F(CurlTls, VerifiesTheServerCertificate) {
  StandInProcess s({"--cert", file("server.pem"), "--cert-key", file("server.key")}, file("ca.pem"));
  ASSERT_TRUE(s.origin().starts_with("https://"));
  const std::string url = s.base_url() + "/chat/completions";
  auto trusted = client(std::chrono::seconds(10), 1 << 20, file("ca.pem"))->post_json(url, "sk-kestrova-test", CHAT);
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->status, 200);
  for (std::string ca : {std::string(), file("other.pem")}) {
    auto untrusted = client(std::chrono::seconds(10), 1 << 20, ca)->post_json(url, "sk-kestrova-test", CHAT);
    ASSERT_FALSE(untrusted) << ca;
    EXPECT_EQ(untrusted.error().stage, HttpStage::Send);
  }
  EXPECT_EQ(s.requests().size(), 1u);  // the refused handshakes sent nothing
}

}  // namespace
}  // namespace kestrova
