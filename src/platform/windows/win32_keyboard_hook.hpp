#pragma once
#include <memory>

#include "platform/keyboard_hook.hpp"

namespace kestrova::platform {

// The WH_KEYBOARD_LL hook, served on a thread of its own that answers every key at once, whatever
// the main thread is doing. With a `run_on_main`, Right Alt and Escape events go through it to the
// procedure, and the hook answers from want_right_alt / want_escape meanwhile; without one, the
// procedure is called on the hook's thread and its verdict is the answer. One hook per process;
// dropping it removes the hook.
std::unique_ptr<KeyboardHook> make_win32_keyboard_hook();

}  // namespace kestrova::platform
