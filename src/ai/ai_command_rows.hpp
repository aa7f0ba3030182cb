#pragma once
#include "ai/api_key_check.hpp"
#include "common/command_table.hpp"

namespace kestrova::ai {

// The row of validate_asr_api_key (a task command).
void add_ai_commands(CommandTable& table, ApiKeyCheck& check);

}  // namespace kestrova::ai
