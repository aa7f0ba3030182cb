#pragma once
// The process environment that WebKitGTK, GDK and mesa read for the program's windows.
#include <string>
#include <vector>

namespace kestrova::platform {

// Chooses WebKit's renderer and script engine settings for memory, and keeps GL out of this
// process (the pages are drawn in the web process). Runs first in main, before any thread exists
// and before gtk_init. A value the user has set is kept.
void prepare_web_engine_environment();

// Variables set above for this program's own processes only: a program the opener starts (the
// user's browser) must not inherit them.
const std::vector<std::string>& variables_for_this_program_only();

}  // namespace kestrova::platform
