#pragma once
// Configurations of the indicator and tray-menu windows.
#include "platform/shell.hpp"

namespace kestrova::app {

// 190 x 120, never focused, above everything, click-through from creation on.
platform::WindowSpec indicator_window_spec();
// 100 x 58, above other windows, focusable (the tray menu hides it when it loses the focus).
platform::WindowSpec tray_menu_window_spec();

}  // namespace kestrova::app
