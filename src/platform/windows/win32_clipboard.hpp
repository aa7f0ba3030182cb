#pragma once
#include <memory>

#include "platform/clipboard.hpp"

namespace kestrova::platform {

// The Windows clipboard (CF_UNICODETEXT). Callable from any thread; the content stays on the
// clipboard after the call.
std::unique_ptr<Clipboard> make_win32_clipboard();

}  // namespace kestrova::platform
