#pragma once
// Starts the provider stand-in (kestrova_stand_in) on a free loopback port for one test and stops
// it (by its pid) at the end.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/build_config.hpp"
#include "common/json.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/linux/curl_http_client.hpp"

extern char** environ;

namespace kestrova::testing {

class StandInProcess {
 public:
  // `tls`: certificate and key files; `ca_file`: the CA the control connection trusts.
  explicit StandInProcess(std::vector<std::string> extra_args = {}, std::string ca_file = "")
      : ca_file_(std::move(ca_file)) {
    const auto ready = dir_.path() / "ready";
    std::vector<std::string> args = {KESTROVA_STAND_IN_EXE, "--listen", "127.0.0.1:0", "--ready-file", ready.string(),
                                     "--key", "sk-kestrova-test"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the stand-in");
    for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        throw std::runtime_error("the stand-in exited at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream(ready) >> origin_;
    if (origin_.empty()) throw std::runtime_error("the stand-in did not get ready");
  }
  ~StandInProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  const std::string& origin() const { return origin_; }
  std::string base_url() const { return origin_ + "/compatible-mode/v1"; }

  // Queues one step (or an array of steps) for the next requests.
  void script(const std::string& steps) { control_post("/__control/script", steps); }
  json::Json requests() {
    auto c = client();
    auto r = c.Get("/__control/requests");
    if (!r || r->status != 200) throw std::runtime_error("cannot read the stand-in's request log");
    return json::Json::parse(r->body);
  }

 private:
  httplib::Client client() {
    httplib::Client c(origin_);
    if (!ca_file_.empty()) c.set_ca_cert_path(ca_file_.c_str());
    return c;
  }
  void control_post(const char* path, const std::string& body) {
    auto c = client();
    auto r = c.Post(path, body, "application/json");
    if (!r || r->status != 200) throw std::runtime_error(std::string("stand-in control failed: ") + path);
  }

  fakes::TempDir dir_;
  std::string ca_file_;
  pid_t pid_ = 0;
  std::string origin_;
};

// Sends requests for the built-in endpoint to the stand-in instead (the settings always name it).
inline platform::HttpClientFactory redirect_to(const StandInProcess& s, std::chrono::milliseconds limit) {
  return [base = s.base_url(), limit](const platform::HttpClientOptions& o) -> std::unique_ptr<platform::HttpClient> {
    class Redirect final : public platform::HttpClient {
     public:
      Redirect(std::unique_ptr<platform::HttpClient> inner, std::string base) : inner_(std::move(inner)), base_(base) {}
      std::expected<platform::HttpResponse, platform::HttpError> post_json(std::string_view url, std::string_view key,
                                                                           std::string_view body) override {
        return inner_->post_json(rewrite(url), key, body);
      }
      std::expected<platform::HttpResponse, platform::HttpError> get(std::string_view url) override {
        return inner_->get(rewrite(url));
      }

     private:
      std::string rewrite(std::string_view url) const {
        const std::string_view builtin = build::DEFAULT_AI_BASE_URL;
        return url.starts_with(builtin) ? base_ + std::string(url.substr(builtin.size())) : std::string(url);
      }
      std::unique_ptr<platform::HttpClient> inner_;
      std::string base_;
    };
    auto options = o;
    options.timeout = std::min(options.timeout, limit);
    return std::make_unique<Redirect>(platform::make_curl_http_client(options), base);
  };
}

// A 16 kHz mono 16-bit WAV of `samples` samples (a quiet saw tooth).
inline std::vector<std::uint8_t> make_wav(std::size_t samples) {
  std::vector<std::uint8_t> wav(44 + samples * 2);
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint32_t data = static_cast<std::uint32_t>(samples * 2);
  std::copy_n("RIFF", 4, wav.begin());
  put(4, 36 + data, 4);
  std::copy_n("WAVEfmt ", 8, wav.begin() + 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 16000, 4);
  put(28, 32000, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  std::copy_n("data", 4, wav.begin() + 36);
  put(40, data, 4);
  for (std::size_t i = 0; i < samples; ++i) put(44 + 2 * i, static_cast<std::uint16_t>((i % 64) * 16), 2);
  return wav;
}

}  // namespace kestrova::testing
