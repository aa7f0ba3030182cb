#include "common/runtime.hpp"

#include <asio/post.hpp>

namespace kestrova {

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  asio::post(workers_, [this, task = std::move(task)] {
    if (!stopping()) task();
  });
}

void Runtime::post_blocking(std::function<void()> job) { asio::post(blocking_, std::move(job)); }

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(workers_.get_executor(), delay);
  timer->async_wait([this, timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec && !stopping()) task();
  });
}

Runtime::Commit::~Commit() {
  if (!runtime_) return;
  std::lock_guard lock(runtime_->commit_mutex_);
  if (--runtime_->open_commits_ == 0) runtime_->commits_ended_.notify_all();
}

std::optional<Runtime::Commit> Runtime::begin_commit() {
  std::lock_guard lock(commit_mutex_);
  // Checked under the lock that request_stop takes, so no commit begins after a stop has waited.
  if (stopping()) return std::nullopt;
  ++open_commits_;
  return Commit(this);
}

void Runtime::request_stop() {
  std::lock_guard lock(commit_mutex_);
  stopping_.store(true);
}

bool Runtime::wait_for_commits(std::chrono::milliseconds limit) {
  std::unique_lock lock(commit_mutex_);
  return commits_ended_.wait_for(lock, limit, [this] { return open_commits_ == 0; });
}

void Runtime::shutdown() {
  workers_.join();
  blocking_.join();
}

}  // namespace kestrova
