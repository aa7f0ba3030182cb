#pragma once
// Running work on the thread that runs GLib's default main context, from test threads, and
// keeping that context running while the test waits.
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kestrova::test_support {

// Queues `fn` on the default main context and waits until it has run there.
inline void invoke_and_wait(std::function<void()> fn) {
  std::promise<void> done;
  struct Job {
    std::function<void()>* fn;
    std::promise<void>* done;
  } job{&fn, &done};
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        (*j->fn)();
        j->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  done.get_future().wait();
}

// Runs the default main context until `pred` holds or `timeout` passes; answers whether it held.
template <class P>
bool pump_until(P pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

// Runs `work` on another thread while the main context keeps running here; answers whether it
// ended within 20 seconds (then it has run to its end).
template <class F>
bool off_main(F work) {
  auto f = std::async(std::launch::async, std::move(work));
  if (!pump_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::seconds(20)))
    return false;
  f.get();
  return true;
}

// A shell command (xdotool, import) run while the main context keeps running; its exit status,
// or -1 when it did not end in time.
inline int run_command(const std::string& command) {
  int rc = -1;
  if (!off_main([&] { rc = std::system(command.c_str()); })) return -1;
  return rc;
}

}  // namespace kestrova::test_support
