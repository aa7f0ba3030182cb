#pragma once
#include <memory>

#include "platform/global_shortcuts.hpp"

namespace kestrova::platform {

// RegisterHotKey on a thread of the facility's own with its message loop. The system reports
// only the key going down (MOD_NOREPEAT: holding it gives no repeats); the release is found by
// polling the key's state every 50 ms on the same thread, which also runs the handler. A
// combination that another program (or another thread) holds fails the registration.
std::unique_ptr<GlobalShortcuts> make_win32_global_shortcuts();

// The virtual-key code of a shortcut's key part ("k", "5", "f8", "space", "comma"), 0 when the
// part names no key.
unsigned shortcut_virtual_key(std::string_view key);

}  // namespace kestrova::platform
