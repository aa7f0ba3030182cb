// The Windows desktop: Win32, WASAPI, Credential Manager, WinHTTP. There is no web-view host
// (WebView2) in this build, so the shell cannot be made; hosts without a page bring their own.
#include <windows.h>

#include "app/facilities.hpp"
#include "platform/windows/credman_credential_store.hpp"
#include "platform/windows/wasapi_audio_host.hpp"
#include "platform/windows/win32_autostart.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/win32_clock.hpp"
#include "platform/windows/win32_desktop.hpp"
#include "platform/windows/win32_environment.hpp"
#include "platform/windows/win32_global_shortcuts.hpp"
#include "platform/windows/win32_keyboard_hook.hpp"
#include "platform/windows/win32_opener.hpp"
#include "platform/windows/win32_single_instance.hpp"
#include "platform/windows/win32_tray_icon.hpp"
#include "platform/windows/winhttp_http_client.hpp"

namespace kestrova::app {

namespace {
bool run_on_large_stack(std::size_t bytes, std::function<void()> body) {
  auto entry = [](void* p) -> DWORD {
    (*static_cast<std::function<void()>*>(p))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, bytes, entry, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}
}  // namespace

PlatformFacilities platform_facilities() {
  PlatformFacilities f;
  f.run_on_large_stack = run_on_large_stack;
  // One environment and one clock for the whole process.
  static const auto environment = platform::make_win32_environment();
  static const auto clock = platform::make_win32_clock();
  f.claim_single_instance = platform::make_win32_single_instance;
  f.environment = environment.get();
  f.clock = clock.get();
  f.make_credential_store = platform::make_credman_credential_store;
  f.make_audio_host = platform::make_wasapi_audio_host;
  f.make_autostart = [](const platform::Environment&) {
    return platform::make_win32_autostart(L"Kestrova", platform::win32_current_executable());
  };
  f.make_opener = platform::make_win32_opener;
  f.make_http_client = [](const platform::HttpClientOptions& options) {
    return platform::make_winhttp_http_client(options);
  };
  f.make_shell = [](ShellHandlers) -> Result<std::unique_ptr<platform::Shell>> {
    return fail("this build has no web-view host: the WebView2 SDK was not available to build against");
  };
  f.make_clipboard = [](platform::Shell&) { return platform::make_win32_clipboard(); };
  f.make_desktop = [](platform::Shell&) { return platform::make_win32_desktop(); };
  f.make_global_shortcuts = platform::make_win32_global_shortcuts;
  f.make_keyboard_hook = platform::make_win32_keyboard_hook;
  f.tray_icon_maker = [](platform::Shell& shell) {
    return platform::win32_tray_icon_maker([&shell](std::function<void()> fn) { shell.run_on_main(std::move(fn)); });
  };
  return f;
}

}  // namespace kestrova::app
