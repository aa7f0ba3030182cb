#pragma once
#include "common/command_table.hpp"
#include "update/release_check.hpp"

namespace kestrova::update {

// The row of `check_latest_release` (no arguments, runs as a task).
void add_update_commands(CommandTable& table, const ReleaseCheck& check);

}  // namespace kestrova::update
