#pragma once
// The program: owns every process-wide state object, builds the command table, starts the shell
// and runs it. The same on every platform: the platform's facilities come in from outside.
#include <functional>
#include <memory>
#include <span>

#include "app/facilities.hpp"
#include "common/command_table.hpp"
#include "common/result.hpp"
#include "platform/assets.hpp"
#include "platform/shell.hpp"

namespace kestrova::app {

inline constexpr std::string_view APP_IDENTIFIER = "com.halvorn.kestrova";
inline constexpr int EXIT_CONTEXT_FAILED = 101;

struct ProgramOptions {
  std::span<const platform::EmbeddedAsset> assets;
  // Extra command rows (test harnesses only).
  std::function<void(CommandTable&, platform::Shell&)> extra_commands;
};

class Application {
 public:
  // Builds every module that needs no display. Any thread (start-up builds it on the context
  // thread). Throws when a facility cannot be made.
  Application(PlatformFacilities facilities, ProgramOptions options);
  // The process never runs this (it ends without destroying the application, see quit). For
  // tests: the runtime is stopped and its workers joined before any module goes.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Main thread: opens the display and builds the shell.
  Status open_shell();
  // Main thread, after open_shell: the shell's facilities, the settings window, the command
  // table, then the start-up step. The error text ends the program.
  Status start();
  // The event loop; answers the exit code. Main thread.
  int run();

  // The end of the program, whatever is pending, in this order:
  //   1. the runtime stops taking work: no task or timer starts any more, no delivery begins, and a
  //      paste still waiting breaks off before its keys;
  //   2. the shell stops answering run_on_main, hides every window and ends its event loop;
  //   3. a delivery already under way gets a short while to finish with its usage line;
  // run() then returns and the process ends with code 0 without destroying anything, so workers
  // still inside a request never meet a freed module. Main thread (the tray menu's command).
  void quit();

  // Any thread, once started. Shows the settings window even when the preferences ask for a
  // hidden start.
  void on_second_instance();

  struct Modules;

 private:
  std::unique_ptr<Modules> m_;
};

// The whole life of the process: single instance, application context (on a thread with an
// 8 MiB stack), shell, start-up step, event loop. Answers the exit code: 0 after tray_menu_quit
// and for a second launch, 101 when the context cannot be built, 1 after a fatal start-up error.
// The caller ends the process with it at once (std::_Exit): the application is never destroyed.
int run(PlatformFacilities facilities, const ProgramOptions& options);

}  // namespace kestrova::app
