// The WinHTTP client against a scripted server on 127.0.0.1, through the user's proxy settings,
// and over HTTPS (Schannel) against the provider's stand-in.
#include "loopback_server.hpp"

#include <windows.h>
#include <winhttp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host_stand_in.hpp"
#include "platform/windows/winhttp_http_client.hpp"

using namespace kestrova;
using platform::HttpStage;
using loopback::LoopbackServer;
using loopback::Reply;
using loopback::Request;
using Clock = std::chrono::steady_clock;

namespace {
std::unique_ptr<platform::HttpClient> client(int timeout_ms = 10'000, std::size_t max_body = 1 << 20) {
  return platform::make_winhttp_http_client({std::chrono::milliseconds(timeout_ms), max_body, {}});
}
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Only a prefix thrown away afterwards may have its proxy settings and trusted authorities changed.
bool throwaway_prefix() { return GetEnvironmentVariableW(L"KESTROVA_THROWAWAY_WINE_PREFIX", nullptr, 0) > 0; }

// The user's Internet Options as Windows keeps them, in the connection settings that the
// Internet Options dialog writes: flags, then the proxy, its bypass list and the PAC address,
// each as a length and its characters. Puts the old settings back at the end.
class InternetOptions {
 public:
  static constexpr DWORD DIRECT = 1, PROXY = 2, PAC = 4;

  InternetOptions() {
    RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr);
    DWORD size = 0;
    if (key_ && RegQueryValueExW(key_, VALUE, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.emplace(size, '\0');
      RegQueryValueExW(key_, VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(old_->data()), &size);
    }
  }
  ~InternetOptions() {
    if (!key_) return;
    if (old_) RegSetValueExW(key_, VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(old_->data()), old_->size());
    else RegDeleteValueW(key_, VALUE);
    RegCloseKey(key_);
  }
  bool set(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& pac) {
    std::string blob;
    auto number = [&](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto text = [&](const std::string& t) {
      number(static_cast<DWORD>(t.size()));
      blob += t;
    };
    number(0x46);  // the layout's version
    number(++counter_);
    number(flags);
    text(proxy);
    text(bypass);
    text(pac);
    blob.append(32, '\0');
    return key_ && RegSetValueExW(key_, VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                                  static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
  }

 private:
  static constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* VALUE = L"DefaultConnectionSettings";
  HKEY key_ = nullptr;
  std::optional<std::string> old_;
  DWORD counter_ = 0;
};

std::string host_port(const LoopbackServer& server) { return server.url("").substr(std::string("http://").size()); }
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

// Where the system has no automatic proxy setting, each request follows the user's Internet
// Options: a PAC file decides, else the named proxy unless the host is on its bypass list. (The
// automatic setting itself is Windows' own: Wine accepts it and goes direct.)
TEST(WinHttp, UserSettingsSendThroughTheUsersProxy) {
  if (!throwaway_prefix()) GTEST_SKIP() << "changes the user's proxy settings: only in a throwaway Wine prefix";
  LoopbackServer proxy([](const Request&) { return Reply::with(200, "application/json", "proxy"); });
  LoopbackServer origin([](const Request&) { return Reply::with(200, "application/json", "origin"); });
  const std::string script = "function FindProxyForURL(url, host) { return host == 'api.kestrova.invalid' ? 'PROXY " +
                             host_port(proxy) + "' : 'DIRECT'; }";
  LoopbackServer pac([&](const Request&) { return Reply::with(200, "application/x-ns-proxy-autoconfig", script); });
  const std::string remote = "http://api.kestrova.invalid/compatible-mode/v1/chat/completions";
  struct Case {
    const char* name;
    DWORD flags;
    std::string proxy, bypass, pac, url, answered_by;
  };
  const Case cases[] = {
      {"a named proxy", InternetOptions::PROXY, host_port(proxy), "", "", remote, "proxy"},
      {"a PAC file naming the proxy", InternetOptions::PAC, "", "", pac.url("/proxy.pac"), remote, "proxy"},
      {"a PAC file answering DIRECT", InternetOptions::PAC, "", "", pac.url("/proxy.pac"), origin.url("/x"), "origin"},
      {"a host on the bypass list", InternetOptions::PROXY, host_port(proxy), "127.0.0.1", "", origin.url("/x"), "origin"},
      {"no proxy", InternetOptions::DIRECT, "", "", "", origin.url("/x"), "origin"},
  };
  InternetOptions options;
  for (const auto& c : cases) {
    ASSERT_TRUE(options.set(c.flags, c.proxy, c.bypass, c.pac)) << c.name;
    // A PAC file is run by the script engine, whose first start in a fresh prefix may wait for
    // Wine's COM services: a budget that leaves room for that.
    const auto start = Clock::now();
    auto r = platform::make_winhttp_http_client({std::chrono::seconds(30), 1 << 20, {}}, platform::WinHttpProxy::UserSettings)
                 ->post_json(c.url, "sk-test-key", "{}");
    ASSERT_TRUE(r) << c.name << ": " << r.error().message << " (after " << ms_since(start) << " ms)";
    EXPECT_EQ(r->body, c.answered_by) << c.name;
  }
  // The proxy is asked for the whole address (Wine writes the default port out), with the key
  // and the body.
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_TRUE(request.target == remote ||
                request.target == "http://api.kestrova.invalid:80/compatible-mode/v1/chat/completions")
        << request.target;
    EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-test-key");
    EXPECT_EQ(request.body, "{}");
  }
}

namespace {
// A certificate authority trusted in the prefix, and server certificates for the stand-in.
class WinHttpTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!throwaway_prefix()) return;
    dir_ = "/tmp/kestrova-tls-" + std::to_string(GetCurrentProcessId());
    // Wine matches host names only, not the IP addresses of a certificate: the tests use localhost.
    const std::string make =
        "rm -rf " + dir_ + " && mkdir -p " + dir_ + " && cd " + dir_ +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=kestrova-test-ca"
        " && for name in localhost other.invalid; do"
        "   openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj /CN=$name &&"
        "   { echo subjectAltName=DNS:$name; echo basicConstraints=CA:FALSE; echo extendedKeyUsage=serverAuth; } > $name.cnf &&"
        "   openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 1"
        "     -extfile $name.cnf || exit 1; done"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 1 -subj /CN=localhost"
        "   -addext subjectAltName=DNS:localhost";
    if (unix_tools::run("(" + make + ") > /dev/null 2>&1", 60'000) != 0) return;
    trusted_ = helper(L"trust-ca") == 0;
  }
  static void TearDownTestSuite() {
    if (trusted_) helper(L"distrust-ca");
    if (!dir_.empty()) unix_tools::run("rm -rf " + dir_);
  }
  // The helper process on the test authority's certificate.
  static int helper(const std::wstring& mode) {
    return win32_test::run_helper(mode + L" \"" + unix_tools::windows_path(dir_ + "/ca.pem").wstring() + L"\"");
  }
  void SetUp() override {
    if (!throwaway_prefix()) GTEST_SKIP() << "trusts a test authority: only in a throwaway Wine prefix";
    ASSERT_TRUE(trusted_) << "the test authority could not be made or trusted";
  }
  static std::string file(const std::string& name) { return dir_ + "/" + name; }

  static inline std::string dir_;
  static inline bool trusted_ = false;
};

const std::string CHAT = R"({"model":"qwen-plus","messages":[{"content":"ping","role":"user"}]})";
}  // namespace

// A certificate from a trusted authority for the host is accepted; any other is refused in words,
// before the request and its key go out.
TEST_F(WinHttpTls, OnlyATrustedCertificateForTheHostIsAccepted) {
  struct Case {
    const char* name;
    std::string certificate;
    bool accepted;
  };
  const Case cases[] = {
      {"issued by the trusted authority", "localhost", true},
      {"self-signed", "self", false},
      {"issued by the trusted authority for another host", "other.invalid", false},
  };
  for (const auto& c : cases) {
    win32_test::HostStandIn stand_in("--listen 127.0.0.1:0 --cert " + file(c.certificate + ".pem") + " --cert-key " +
                                     file(c.certificate + ".key"));
    ASSERT_TRUE(stand_in.origin().starts_with("https://127.0.0.1:")) << c.name << ": " << stand_in.output();
    const std::string url =
        "https://localhost" + stand_in.origin().substr(std::string("https://127.0.0.1").size()) +
        "/compatible-mode/v1/chat/completions";
    auto r = client()->post_json(url, "sk-kestrova-test", CHAT);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->status, 200) << c.name;
      EXPECT_NE(stand_in.log(), "") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().stage, HttpStage::Send) << c.name;
      EXPECT_FALSE(r.error().timed_out) << c.name;
      EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << c.name << ": " << r.error().message;
      EXPECT_EQ(stand_in.log(), "") << c.name << ": the request went out";
    }
  }
}

// Windows says why it refused a certificate in the flags of its secure-failure report (Wine sends
// none, and only the channel error): each reason has its words, the code stays behind them.
TEST(WinHttp, RefusedSecureConnectionsAreDescribedInWords) {
  struct Case {
    unsigned long code, flags;
    std::string text;
  };
  const std::string untrusted =
      "the server's certificate is not trusted: it is not issued by a certificate authority this system trusts";
  const Case cases[] = {
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, untrusted + " (WinHTTP error 12175)"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       untrusted + " (WinHTTP error 12175)"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       "the server's certificate is made out to another host name (WinHTTP error 12175)"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "the server's certificate has expired or is not valid yet (WinHTTP error 12175)"},
      {ERROR_WINHTTP_SECURE_FAILURE, 0, "the server's certificate was refused (WinHTTP error 12175)"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, untrusted + " (WinHTTP error 12045)"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0,
       "no secure connection to the server: its certificate was refused or no TLS version and cipher could be agreed "
       "(WinHTTP error 12157)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::winhttp_secure_failure_text(c.code, c.flags), c.text) << c.code << " " << c.flags;
  EXPECT_EQ(platform::winhttp_secure_failure_text(ERROR_WINHTTP_CANNOT_CONNECT, 0), std::nullopt);
}
