#include "platform/linux/web_engine_environment.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace kestrova::platform {

namespace {
std::vector<std::string> this_program_only;

// Sets `name` for this program unless the user has.
void set_unless_given(const char* name, const char* value) {
  if (std::getenv(name) || setenv(name, value, 0) != 0) return;
  this_program_only.emplace_back(name);
}

// This process only shows pictures the web process has drawn, yet two libraries would start GL
// in it, and mesa's software driver brings libLLVM along (about 25 MB and 100 ms):
//  - GDK looks for GLX visuals when it opens the display. It reads GDK_GL once, in gtk_init;
//    "disable" skips that. The variable stays set (the WebKit processes ignore it) and the
//    opener removes it for the programs it starts.
//  - WebKit opens an EGL display at the first page load. libglvnd's libEGL reads its vendor list
//    once per process, at the first EGL call that needs it (the client extension string is
//    one). Making that call here, first, with a vendor list naming no file leaves this process
//    without any EGL vendor, and WebKit carries on without a display. The variable is put back
//    at once, before any thread or child process exists, so the web process, which aborts
//    without an EGL display, and every other program get the usual vendors. A libEGL that is
//    not libglvnd's ignores the variable: then nothing changes.
void keep_gl_out_of_this_process() {
  set_unless_given("GDK_GL", "disable");

  constexpr const char* VENDORS = "__EGL_VENDOR_LIBRARY_FILENAMES";
  if (std::getenv(VENDORS) || std::getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;  // the user chose vendors
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return;
  using QueryString = const char* (*)(void*, int);
  constexpr int EGL_EXTENSIONS = 0x3055;
  if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
    setenv(VENDORS, "/dev/null", 1);
    (void)query(nullptr, EGL_EXTENSIONS);  // EGL_NO_DISPLAY: the client extensions
    unsetenv(VENDORS);
  }
  // Kept loaded: its vendor list lives as long as the library.
}
}  // namespace

void prepare_web_engine_environment() {
  // The pages are painted in software: the DMA-BUF renderer only adds a GL context in this
  // process, and the script JIT adds executable memory that three small pages do not need.
  // Together about 15 MB less and a faster first paint.
  set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  set_unless_given("JSC_useJIT", "false");
  keep_gl_out_of_this_process();
}

const std::vector<std::string>& variables_for_this_program_only() { return this_program_only; }

}  // namespace kestrova::platform
