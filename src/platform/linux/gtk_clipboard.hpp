#pragma once
#include <memory>

#include "platform/clipboard.hpp"
#include "platform/shell.hpp"

namespace kestrova::platform {

// The GTK CLIPBOARD selection, written on the main thread of `shell`; the process owns the
// content until it exits or another program takes it.
std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell);

}  // namespace kestrova::platform
