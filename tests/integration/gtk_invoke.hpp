#pragma once
// Running work on the thread that runs GLib's default main context, from test threads.
#include <glib.h>

#include <functional>
#include <future>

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

}  // namespace kestrova::test_support
