#pragma once
// The async runtime: a pool of workers for tasks, a separate pool for blocking work, and timers.
// It also carries the process's stop: once request_stop() has run, no new task or timer starts,
// and work whose effects must be whole (a delivery with its usage line) is refused.
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova {

class Runtime {
 public:
  Runtime(unsigned workers = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread; dropped unrun once stopping.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool; the future holds its result. Runs even when stopping, since
  // its caller waits for it.
  template <class F>
  auto spawn_blocking(F work) -> std::future<decltype(work())> {
    using R = decltype(work());
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto fut = job->get_future();
    post_blocking([job] { (*job)(); });
    return fut;
  }

  // Runs `task` on the blocking pool once every task given here before it has ended: one at a
  // time, in call order. Work that may wait without a limit (the credential store while its
  // unlock prompt is open) so holds at most one thread. Dropped unrun once stopping.
  void spawn_serial(std::function<void()> task);

  // Runs `task` on a worker thread after `delay`, unless stopping by then.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task);
  // As run_after; the answer cancels the task if it has not started (any thread, any number of
  // times). A cancelled wait ends at once; request_stop() and shutdown() cancel every such task
  // still waiting, so neither waits for it.
  std::function<void()> run_after_cancellable(std::chrono::milliseconds delay, std::function<void()> task);

  // Open while a piece of work that must not be cut in half runs; see begin_commit.
  class Commit {
   public:
    Commit(Commit&& other) noexcept : runtime_(std::exchange(other.runtime_, nullptr)) {}
    Commit& operator=(Commit&&) = delete;
    ~Commit();

   private:
    friend class Runtime;
    explicit Commit(Runtime* runtime) : runtime_(runtime) {}
    Runtime* runtime_;
  };

  // Starts a commit, or answers nothing once stopping: the caller then leaves its work undone.
  std::optional<Commit> begin_commit();

  // From now on: no new task or timer starts and no commit begins. Any thread; returns at once.
  void request_stop();
  bool stopping() const { return stopping_.load(); }
  // After request_stop: waits until every open commit has ended or `limit` has passed; true when
  // none is open.
  bool wait_for_commits(std::chrono::milliseconds limit);

  // Stops taking work and waits for running tasks to end.
  void shutdown();

 private:
  void post_blocking(std::function<void()> job);
  void cancel_timers();

  struct CancellableTimer;
  std::mutex timers_mutex_;
  std::vector<std::weak_ptr<CancellableTimer>> timers_;  // of run_after_cancellable, still waiting
  std::atomic<bool> stopping_{false};
  std::mutex commit_mutex_;
  std::condition_variable commits_ended_;
  int open_commits_ = 0;
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  asio::strand<asio::thread_pool::executor_type> serial_;
};

}  // namespace kestrova
