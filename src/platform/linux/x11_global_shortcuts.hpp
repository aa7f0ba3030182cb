#pragma once
#include <memory>

#include "platform/global_shortcuts.hpp"

namespace kestrova::platform {

// Passive key grabs on the root window of the default X display, over a connection and a thread
// of their own. Each shortcut is grabbed with every Caps Lock / Num Lock combination; a refused
// grab (another client holds it) fails the registration. Auto-repeat is made detectable, so
// holding a shortcut reports one press and one release. Without a display every registration
// fails.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts();

}  // namespace kestrova::platform
