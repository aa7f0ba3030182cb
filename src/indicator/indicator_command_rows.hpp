#pragma once
#include "common/command_table.hpp"
#include "indicator/indicator.hpp"

namespace kestrova::indicator {

// preview_indicator.
void add_indicator_commands(CommandTable& table, Indicator& indicator);

}  // namespace kestrova::indicator
