#pragma once
#include <memory>

#include "platform/global_shortcuts.hpp"

namespace kestrova::platform {

// RegisterHotKey on a thread of the facility's own with its message loop. The system reports
// only the key going down (MOD_NOREPEAT: holding it gives no repeats); the release is found by
// polling the key's state every 50 ms on the same thread, which also runs the handler. A
// combination that another program (or another thread) holds fails the registration.
std::unique_ptr<GlobalShortcuts> make_win32_global_shortcuts();
// Each shortcut registers the virtual key that parse_shortcut gives it (platform/shortcut_text.hpp).

}  // namespace kestrova::platform
