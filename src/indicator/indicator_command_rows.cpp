#include "indicator/indicator_command_rows.hpp"

namespace kestrova::indicator {

void add_indicator_commands(CommandTable& table, Indicator& indicator) {
  table.add({"preview_indicator", Runs::Task, {}, [&indicator](const json::Json&) -> Result<json::OrderedJson> {
               return indicator.preview_indicator();
             }});
}

}  // namespace kestrova::indicator
