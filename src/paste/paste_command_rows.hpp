#pragma once
#include "common/command_table.hpp"
#include "paste/paste_diagnostics.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace kestrova::paste {

// The row of `export_paste_diagnostics` (main thread; answers the written file's path).
void add_paste_commands(CommandTable& table, const PasteDiagnostics& diagnostics, const platform::Environment& env,
                        const platform::Clock& clock);

}  // namespace kestrova::paste
