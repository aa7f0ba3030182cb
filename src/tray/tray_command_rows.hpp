#pragma once
#include <functional>

#include "common/command_table.hpp"
#include "tray/tray_menu.hpp"

namespace kestrova::tray {

// hide_tray_menu_window and tray_menu_quit; `quit` asks the event loop to end the process with
// exit code 0.
void add_tray_commands(CommandTable& table, TrayMenu& menu, std::function<void()> quit);

}  // namespace kestrova::tray
