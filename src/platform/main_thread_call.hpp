#pragma once

#include <atomic>
#include <functional>

namespace kestrova::platform {

// The waiting half of a shell's run_on_main, for a caller off the main thread: queues `fn` through
// `post` and returns once it has run. The job may refer to the caller's stack, so it runs only while
// the caller still waits: when `quitting` turns true before the job began, the wait ends at once and
// the job, should its turn still come, does nothing. A job already running is waited for.
void post_and_wait(const std::function<void(std::function<void()>)>& post, std::function<void()> fn,
                   const std::atomic<bool>& quitting);

}  // namespace kestrova::platform
