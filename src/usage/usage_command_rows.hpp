#pragma once
#include "common/command_table.hpp"
#include "usage/usage_log.hpp"

namespace kestrova::usage {

// The row of `get_usage_summary` (argument `period`, main thread).
void add_usage_commands(CommandTable& table, const UsageLog& log);

}  // namespace kestrova::usage
