#include "usage/usage_command_rows.hpp"

#include "usage/usage_summary.hpp"

namespace kestrova::usage {

void add_usage_commands(CommandTable& t, const UsageLog& log) {
  t.add({"get_usage_summary", Runs::Main, {{"period", ArgType::Text}}, [&log](const json::Json& a) {
           return map_result(get_usage_summary(log, a.at("period").get<std::string>()),
                             [](const UsageSummary& s) { return to_json(s); });
         }});
}

}  // namespace kestrova::usage
