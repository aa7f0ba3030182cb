#include "common/runtime.hpp"

#include <asio/post.hpp>

namespace kestrova {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(workers), blocking_(blocking_threads), serial_(asio::make_strand(blocking_.get_executor())) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  asio::post(workers_, [this, task = std::move(task)] {
    if (!stopping()) task();
  });
}

void Runtime::post_blocking(std::function<void()> job) { asio::post(blocking_, std::move(job)); }

void Runtime::spawn_serial(std::function<void()> task) {
  asio::post(serial_, [this, task = std::move(task)] {
    if (!stopping()) task();
  });
}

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
  {
    std::lock_guard lock(commit_mutex_);
    stopping_.store(true);
  }
  cancel_timers();
}

bool Runtime::wait_for_commits(std::chrono::milliseconds limit) {
  std::unique_lock lock(commit_mutex_);
  return commits_ended_.wait_for(lock, limit, [this] { return open_commits_ == 0; });
}

struct Runtime::CancellableTimer {
  std::mutex mutex;
  asio::steady_timer timer;
  CancellableTimer(asio::thread_pool::executor_type ex, std::chrono::milliseconds d) : timer(ex, d) {}
  void cancel() {
    std::lock_guard lock(mutex);
    timer.cancel();
  }
};

std::function<void()> Runtime::run_after_cancellable(std::chrono::milliseconds delay, std::function<void()> task) {
  auto pending = std::make_shared<CancellableTimer>(workers_.get_executor(), delay);
  {
    std::lock_guard lock(pending->mutex);
    // The handler keeps the timer alive until it has run or been cancelled.
    pending->timer.async_wait([this, pending, task = std::move(task)](const std::error_code& ec) {
      if (!ec && !stopping()) task();
    });
  }
  std::weak_ptr<CancellableTimer> weak = pending;
  {
    std::lock_guard lock(timers_mutex_);
    std::erase_if(timers_, [](const auto& t) { return t.expired(); });
    timers_.push_back(weak);
  }
  return [weak] {
    if (auto p = weak.lock()) p->cancel();
  };
}

void Runtime::cancel_timers() {
  std::vector<std::weak_ptr<CancellableTimer>> timers;
  {
    std::lock_guard lock(timers_mutex_);
    timers.swap(timers_);
  }
  for (auto& t : timers)
    if (auto p = t.lock()) p->cancel();
}

void Runtime::shutdown() {
  cancel_timers();
  workers_.join();
  blocking_.join();
}

}  // namespace kestrova
