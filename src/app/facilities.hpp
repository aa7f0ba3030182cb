#pragma once
// What one operating system gives the program. Each platform has one place that makes these
// (linux_facilities.cpp, windows_facilities.cpp); tests make them from fakes. The Application
// is the same on every platform.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/assets.hpp"
#include "platform/audio_host.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/http_client.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray_icon.hpp"

namespace kestrova::app {

using platform::ShellHandlers;

struct PlatformFacilities {
  // First thing in the process, before any thread exists. May be empty.
  std::function<void()> prepare_process;
  // Runs `body` on a new thread with a stack of `bytes` and waits for it; false when no such thread
  // can be made.
  std::function<bool(std::size_t bytes, std::function<void()> body)> run_on_large_stack;
  // The single-instance guard of `identifier` for the current user.
  std::function<platform::InstanceClaim(std::string_view identifier, platform::SecondInstanceHandler on_second)>
      claim_single_instance;

  // Made while the application context is built (no display needed).
  const platform::Environment* environment = nullptr;
  platform::Clock* clock = nullptr;
  std::function<std::unique_ptr<platform::CredentialStore>()> make_credential_store;
  std::function<std::unique_ptr<platform::AudioHost>()> make_audio_host;
  std::function<std::unique_ptr<platform::Autostart>(const platform::Environment&)> make_autostart;
  std::function<std::unique_ptr<platform::Opener>()> make_opener;
  platform::HttpClientFactory make_http_client;

  // Made on the main thread once the context exists. make_shell opens the display; its error
  // text ends the start.
  std::function<Result<std::unique_ptr<platform::Shell>>(ShellHandlers handlers)> make_shell;
  std::function<std::unique_ptr<platform::Clipboard>(platform::Shell&)> make_clipboard;
  // Takes the shell so that a back end can reach the main thread before it sends keys.
  std::function<std::unique_ptr<platform::Desktop>(platform::Shell&)> make_desktop;
  std::function<std::unique_ptr<platform::GlobalShortcuts>()> make_global_shortcuts;
  std::function<std::unique_ptr<platform::KeyboardHook>()> make_keyboard_hook;
  std::function<platform::MakeTrayIcon(platform::Shell&)> tray_icon_maker;
};

// This platform's facilities.
PlatformFacilities platform_facilities();

}  // namespace kestrova::app
