#include "ai/ai_command_rows.hpp"

namespace kestrova::ai {

void add_ai_commands(CommandTable& t, ApiKeyCheck& check) {
  t.add({"validate_asr_api_key", Runs::Task, {}, [&check](const json::Json&) {
           return map_result(check.validate_asr_api_key(), [](const ApiKeyCheckResult& r) { return to_json(r); });
         }});
}

}  // namespace kestrova::ai
