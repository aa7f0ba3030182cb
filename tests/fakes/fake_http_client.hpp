#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace kestrova::fakes {

// A scripted stand-in for the network: every client it makes records its requests here and takes
// the next scripted answer (200 "{}" when none is left).
class FakeHttp {
 public:
  struct Request {
    std::string method;  // "POST" or "GET"
    std::string url;
    std::string bearer_key;
    std::string body;
    platform::HttpClientOptions options;
  };
  using Answer = std::expected<platform::HttpResponse, platform::HttpError>;

  void reply(long status, std::string body, std::string content_type = "application/json") {
    push(platform::HttpResponse{status, std::move(content_type), std::move(body)});
  }
  void fail(platform::HttpStage stage, std::string message, bool timed_out = false) {
    push(std::unexpected(platform::HttpError{stage, std::move(message), timed_out}));
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t clients_made() const {
    std::lock_guard lock(mutex_);
    return clients_made_;
  }

  platform::HttpClientFactory factory() {
    return [this](const platform::HttpClientOptions& options) -> std::unique_ptr<platform::HttpClient> {
      std::lock_guard lock(mutex_);
      ++clients_made_;
      return std::make_unique<Client>(*this, options);
    };
  }

 private:
  class Client final : public platform::HttpClient {
   public:
    Client(FakeHttp& http, platform::HttpClientOptions options) : http_(http), options_(std::move(options)) {}
    Answer post_json(std::string_view url, std::string_view key, std::string_view body) override {
      return http_.take({"POST", std::string(url), std::string(key), std::string(body), options_});
    }
    Answer get(std::string_view url) override { return http_.take({"GET", std::string(url), "", "", options_}); }

   private:
    FakeHttp& http_;
    platform::HttpClientOptions options_;
  };

  void push(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  Answer take(Request r) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
    if (answers_.empty()) return platform::HttpResponse{200, "application/json", "{}"};
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Request> requests_;
  std::size_t clients_made_ = 0;
};

}  // namespace kestrova::fakes
