// Preloaded into the program by shell_stall.sh: holds the main thread up for
// KESTROVA_BENCH_DELAY_MS right after the first page starts loading, as a busy machine or a slow
// start-up step does, so that the settings window's first draw comes later in the web process's
// start.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

extern "C" void webkit_web_view_load_uri(void* view, const char* uri) {
  using Load = void (*)(void*, const char*);
  static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool first = true;
  real(view, uri);
  if (!std::exchange(first, false)) return;
  if (const char* ms = std::getenv("KESTROVA_BENCH_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
}
