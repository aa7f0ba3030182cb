#include "app/shell_operations.hpp"

#include <functional>

#include "app/dispatch.hpp"
#include "common/build_config.hpp"
#include "common/command_table.hpp"
#include "common/rounding.hpp"

namespace kestrova::app {

namespace {
using OpBody = std::function<Result<json::OrderedJson>(platform::Window* own, const json::Json& args)>;

struct Operation {
  CommandRow row;  // name and declared arguments; reading reuses the command table's rules
  OpBody body;
};


}  // namespace

ShellOperations::ShellOperations(platform::Shell& shell, platform::Autostart& autostart, platform::Opener& opener)
    : shell_(shell), autostart_(autostart), opener_(opener) {}

Result<json::OrderedJson> ShellOperations::call(std::string_view window, std::string_view op, const json::Json& args) {
  using A = ArgType;
  const std::vector<Operation> ops = {
      {{"plugin:app|version", Runs::Main, {}, {}},
       [](platform::Window*, const json::Json&) -> Result<json::OrderedJson> {
         return json::OrderedJson(build::APP_VERSION);
       }},
      {{"plugin:autostart|is_enabled", Runs::Main, {}, {}},
       [this](platform::Window*, const json::Json&) -> Result<json::OrderedJson> {
         return map_result(autostart_.is_enabled(), [](bool on) { return json::OrderedJson(on); });
       }},
      {{"plugin:autostart|enable", Runs::Main, {}, {}},
       [this](platform::Window*, const json::Json&) { return status_result(autostart_.enable()); }},
      {{"plugin:autostart|disable", Runs::Main, {}, {}},
       [this](platform::Window*, const json::Json&) { return status_result(autostart_.disable()); }},
      {{"plugin:opener|open_url", Runs::Main, {{"url", A::Text}}, {}},
       [this](platform::Window*, const json::Json& a) -> Result<json::OrderedJson> {
         auto url = a.at("url").get<std::string>();
         if (!platform::openable_address(url)) return fail("Not allowed to open url " + url);
         return status_result(opener_.open_url(url));
       }},
      {{"plugin:window|outer_position", Runs::Main, {}, {}},
       [](platform::Window* w, const json::Json&) -> Result<json::OrderedJson> {
         auto p = w->outer_position();
         if (!p) return fail("failed to read the window position");
         json::OrderedJson out;
         out["x"] = p->x;
         out["y"] = p->y;
         return out;
       }},
      {{"plugin:window|scale_factor", Runs::Main, {}, {}},
       [](platform::Window* w, const json::Json&) -> Result<json::OrderedJson> {
         return json::OrderedJson(w->scale_factor());
       }},
      {{"plugin:window|set_position", Runs::Main, {{"x", A::Number}, {"y", A::Number}}, {}},
       [](platform::Window* w, const json::Json& a) -> Result<json::OrderedJson> {
         w->set_position({round_to_i32(a.at("x").get<double>()), round_to_i32(a.at("y").get<double>())});
         return null_result();
       }},
  };
  for (const auto& o : ops) {
    if (o.row.name != op) continue;
    auto read = read_command_args(o.row, args);
    if (!read) return fail(read.error());
    platform::Window* own = shell_.window(window);
    if (!own && op.starts_with("plugin:window|")) return fail("window " + std::string(window) + " is missing");
    return o.body(own, *read);
  }
  return fail(not_found_error(op));
}

}  // namespace kestrova::app
