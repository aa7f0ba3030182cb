#include "common/runtime.hpp"

#include <asio/post.hpp>

namespace kestrova {

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

void Runtime::post_blocking(std::function<void()> job) { asio::post(blocking_, std::move(job)); }

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(workers_.get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) task();
  });
}

void Runtime::shutdown() {
  workers_.join();
  blocking_.join();
}

}  // namespace kestrova
