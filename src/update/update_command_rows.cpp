#include "update/update_command_rows.hpp"

namespace kestrova::update {

void add_update_commands(CommandTable& t, const ReleaseCheck& check) {
  t.add({"check_latest_release", Runs::Task, {}, [&check](const json::Json&) {
           return map_result(check.check_latest_release(), [](const LatestRelease& r) { return to_json(r); });
         }});
}

}  // namespace kestrova::update
