// The WinHTTP client against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/http_client.hpp"
#include "loopback_server.hpp"

using namespace kestrova;
using platform::HttpStage;
using loopback::LoopbackServer;
using loopback::Reply;
using loopback::Request;
using Clock = std::chrono::steady_clock;

namespace {
std::unique_ptr<platform::HttpClient> client(int timeout_ms = 10'000, std::size_t max_body = 1 << 20) {
  return platform::make_http_client({std::chrono::milliseconds(timeout_ms), max_body, {}});
}
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
}  // namespace

TEST(WinHttp, PostSendsBearerJsonAndTheExactBody) {
  LoopbackServer server([](const Request&) { return Reply::with(200, "application/json", R"({"ok":true})"); });
  std::string body = R"({"text":"语音输入"})" + std::string(300'000, ' ');
  auto r = client()->post_json(server.url("/compatible-mode/v1/chat/completions"), "sk-test-key", body);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_type, "application/json");
  EXPECT_EQ(r->body, R"({"ok":true})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/compatible-mode/v1/chat/completions");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-test-key");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, body);
}

TEST(WinHttp, GetHasNoBodyAndNoAuthorization) {
  LoopbackServer server([](const Request&) { return Reply::with(404, "text/plain", "missing"); });
  auto r = client()->get(server.url("/downloads/kestrova/latest/manifest.json?x=1"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 404);  // an HTTP error status is a response, not a failure
  EXPECT_EQ(r->body, "missing");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/downloads/kestrova/latest/manifest.json?x=1");
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  EXPECT_EQ(seen[0].body, "");
}

TEST(WinHttp, RedirectsAreNotFollowed) {
  LoopbackServer server([](const Request&) { return Reply::with(302, "", "", "Location: /elsewhere\r\n"); });
  auto r = client()->get(server.url("/start"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WinHttp, BodiesAreDecodedByTheirCharset) {
  struct Case {
    std::string content_type, raw, decoded;
  };
  const Case cases[] = {
      {"application/json", "{\"t\":\"中文\"}", "{\"t\":\"中文\"}"},
      {"text/plain; charset=GBK", "\xD6\xD0\xCE\xC4", "中文"},
      {"text/plain; charset=\"gbk\"", "\xD6\xD0\xCE\xC4", "中文"},  // Wine has no GB18030 code page
      {"text/plain;charset=iso-8859-1", "caf\xE9", "café"},
      {"text/plain; charset=utf-16le", std::string("A\0\x2D\x4E", 4), "A中"},
      {"text/plain; charset=utf-8", "ok\xFF", "ok\xEF\xBF\xBD"},
      {"text/plain; charset=no-such-charset", "ok\xFF", "ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const Request&) { return Reply::with(200, c.content_type, c.raw); });
    auto r = client()->get(server.url("/"));
    ASSERT_TRUE(r) << c.content_type << ": " << r.error().message;
    EXPECT_EQ(r->body, c.decoded) << c.content_type;
  }
}

TEST(WinHttp, BodyOverTheCapIsAReadFailure) {
  LoopbackServer server([](const Request&) { return Reply::with(200, "text/plain", std::string(5000, 'x')); });
  auto r = client(10'000, 1000)->get(server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Read);
  EXPECT_EQ(r.error().message, "response body is larger than 1000 bytes");
  EXPECT_TRUE(client(10'000, 5000)->get(server.url("/")));  // exactly the cap is fine
}

TEST(WinHttp, SlowResponseHeadTimesOutWhileSending) {
  LoopbackServer server([](const Request&) {
    auto reply = Reply::with(200, "text/plain", "late");
    reply.pieces[0].delay_ms = 4000;
    return reply;
  });
  const auto start = Clock::now();
  auto r = client(600)->get(server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Send);
  EXPECT_TRUE(r.error().timed_out) << r.error().message;
  EXPECT_LT(ms_since(start), 3000);
}

// The budget covers the whole transfer: a body that trickles in keeps each read short, yet the
// request still ends when the budget is spent.
TEST(WinHttp, TricklingBodyHitsTheTotalTimeout) {
  LoopbackServer server([](const Request&) {
    Reply reply{{{0, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"}}};
    for (int i = 0; i < 100; ++i) reply.pieces.push_back({100, "x"});
    return reply;
  });
  const auto start = Clock::now();
  auto r = client(1000)->get(server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, HttpStage::Read);
  EXPECT_TRUE(r.error().timed_out) << r.error().message;
  EXPECT_LT(ms_since(start), 3500);
}

TEST(WinHttp, RefusedConnectionAndBadUrls) {
  std::string closed_url;
  {
    LoopbackServer server([](const Request&) { return Reply{}; });
    closed_url = server.url("/");
  }
  auto refused = client(5000)->get(closed_url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpStage::Send);
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_FALSE(refused.error().message.empty());
  for (const char* url : {"ftp://127.0.0.1/x", "not a url", ""}) {
    auto r = client()->get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().stage, HttpStage::Build) << url;
  }
}
