#pragma once
#include <functional>
#include <memory>

#include "platform/desktop.hpp"

namespace kestrova::platform {

struct X11DesktopOptions {
  // Ends every active keyboard grab of this process's other X connections (the hotkey's), so a
  // synthesised Ctrl+V reaches the target instead of us. Called before each key sequence, on the
  // pasting thread; may wait for the main thread.
  std::function<void()> release_keyboard_grabs;
};

// The desktop over its own connection to $DISPLAY: EWMH for the active window and activation,
// XTest for key synthesis. When no connection can be made the desktop has no windows and
// opening a key injector fails.
std::unique_ptr<Desktop> make_x11_desktop(X11DesktopOptions options = {});

}  // namespace kestrova::platform
