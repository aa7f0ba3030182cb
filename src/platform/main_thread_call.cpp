#include "platform/main_thread_call.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrova::platform {

void post_and_wait(const std::function<void(std::function<void()>)>& post, std::function<void()> fn,
                   const std::atomic<bool>& quitting) {
  if (quitting) return;
  struct Call {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, done = false, abandoned = false;
  };
  auto call = std::make_shared<Call>();
  post([fn = std::move(fn), call] {
    {
      std::lock_guard lock(call->mutex);
      if (call->abandoned) return;
      call->started = true;
    }
    fn();
    std::lock_guard lock(call->mutex);
    call->done = true;
    call->changed.notify_all();
  });
  std::unique_lock lock(call->mutex);
  // A loop that has ended runs nothing more, and quit gives no signal to this wait: look again often.
  while (!call->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return call->done; })) {
    if (quitting && !call->started) {
      call->abandoned = true;
      return;
    }
  }
}

}  // namespace kestrova::platform
