#pragma once
#include <memory>

#include "platform/keyboard_hook.hpp"

namespace kestrova::platform {

// The WH_KEYBOARD_LL hook. install() must be called on a thread that runs a message loop (the
// main thread): the system calls the procedure on that thread, which answers inline, so
// `run_on_main` is not needed. One hook per process; dropping it removes the hook.
std::unique_ptr<KeyboardHook> make_win32_keyboard_hook();

}  // namespace kestrova::platform
