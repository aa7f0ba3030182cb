#include "paste/paste_command_rows.hpp"

namespace kestrova::paste {

void add_paste_commands(CommandTable& t, const PasteDiagnostics& diagnostics, const platform::Environment& env,
                        const platform::Clock& clock) {
  t.add({"export_paste_diagnostics", Runs::Main, {}, [&diagnostics, &env, &clock](const json::Json&) {
           return map_result(export_paste_diagnostics(diagnostics, env, clock),
                             [](const std::string& path) { return json::OrderedJson(path); });
         }});
}

}  // namespace kestrova::paste
