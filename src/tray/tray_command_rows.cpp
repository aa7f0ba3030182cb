#include "tray/tray_command_rows.hpp"

namespace kestrova::tray {

void add_tray_commands(CommandTable& table, TrayMenu& menu, std::function<void()> quit) {
  table.add({"hide_tray_menu_window", Runs::Main, {}, [&menu](const json::Json&) -> Result<json::OrderedJson> {
               auto r = menu.hide_tray_menu_window();
               if (!r) return fail(r.error());
               return null_result();
             }});
  table.add({"tray_menu_quit", Runs::Main, {}, [quit = std::move(quit)](const json::Json&) -> Result<json::OrderedJson> {
               if (quit) quit();
               return null_result();
             }});
}

}  // namespace kestrova::tray
