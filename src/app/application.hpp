#pragma once
// The program: owns every process-wide state object, builds the command table, starts the shell
// and runs it. Every module is wired here, in application.cpp.
#include <functional>
#include <span>

#include "common/command_table.hpp"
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

// The whole life of the process: single instance, application context (on a thread with an
// 8 MiB stack), shell, start-up step, event loop. Answers the exit code: 0 after tray_menu_quit
// and for a second launch, 101 when the context cannot be built, 1 after a fatal start-up error.
int run(const ProgramOptions& options);

}  // namespace kestrova::app
