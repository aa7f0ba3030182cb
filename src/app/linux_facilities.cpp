// The Linux desktop: GTK 3 + WebKitGTK, X11, PulseAudio, the Secret Service, libcurl.
#include <pthread.h>

#include <memory>

#include "app/facilities.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/gio_opener.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/gtk_tray_icon.hpp"
#include "platform/linux/libsecret_credential_store.hpp"
#include "platform/linux/posix_clock.hpp"
#include "platform/linux/posix_environment.hpp"
#include "platform/linux/posix_single_instance.hpp"
#include "platform/linux/pulse_audio_host.hpp"
#include "platform/linux/web_engine_environment.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_input.hpp"
#include "platform/linux/x11_keyboard_hook.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace kestrova::app {

namespace {
bool run_on_large_stack(std::size_t bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto entry = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  int made = pthread_create(&thread, &attr, entry, &body);
  pthread_attr_destroy(&attr);
  if (made != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}
}  // namespace

PlatformFacilities platform_facilities() {
  PlatformFacilities f;
  // The hook and the shortcuts share one X connection and thread, whose keyboard grab the desktop
  // ends before it sends the paste keys: a synthesised Ctrl+V would otherwise go to the grab.
  auto x11_input = std::make_shared<platform::X11Input>();
  f.prepare_process = platform::prepare_web_engine_environment;
  f.run_on_large_stack = run_on_large_stack;
  // One environment and one clock for the whole process.
  static const auto environment = platform::make_posix_environment();
  static const auto clock = platform::make_posix_clock();
  f.claim_single_instance = [](std::string_view identifier, platform::SecondInstanceHandler on_second) {
    return platform::make_posix_single_instance(*environment, identifier, std::move(on_second));
  };
  f.environment = environment.get();
  f.clock = clock.get();
  f.make_credential_store = platform::make_libsecret_credential_store;
  f.make_audio_host = platform::make_pulse_audio_host;
  f.make_autostart = [](const platform::Environment& env) {
    return platform::make_xdg_autostart(env, platform::current_executable());
  };
  f.make_opener = platform::make_gio_opener;
  f.make_http_client = platform::make_curl_http_client;
  f.make_shell = platform::make_gtk_shell;
  f.make_clipboard = [](platform::Shell& shell) { return platform::make_gtk_clipboard(shell); };
  f.make_desktop = [x11_input](platform::Shell&) {
    return platform::make_x11_desktop({[x11_input] { x11_input->release_keyboard_grabs(); }});
  };
  f.make_global_shortcuts = [x11_input]() -> std::unique_ptr<platform::GlobalShortcuts> {
    return platform::make_x11_global_shortcuts(x11_input);
  };
  f.make_keyboard_hook = [x11_input]() -> std::unique_ptr<platform::KeyboardHook> {
    return platform::make_x11_keyboard_hook(x11_input);
  };
  f.tray_icon_maker = [](platform::Shell& shell) {
    return platform::gtk_tray_icon_maker([&shell](std::function<void()> fn) { shell.run_on_main(std::move(fn)); });
  };
  return f;
}

}  // namespace kestrova::app
