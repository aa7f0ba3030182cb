#pragma once
// The async runtime: a pool of workers for tasks, a separate pool for blocking work, and timers.
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace kestrova {

class Runtime {
 public:
  Runtime(unsigned workers = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool; the future holds its result.
  template <class F>
  auto spawn_blocking(F work) -> std::future<decltype(work())> {
    using R = decltype(work());
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto fut = job->get_future();
    post_blocking([job] { (*job)(); });
    return fut;
  }

  // Runs `task` on a worker thread after `delay`.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task);

  // Stops taking work and waits for running tasks to end.
  void shutdown();

 private:
  void post_blocking(std::function<void()> job);

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace kestrova
