#pragma once
// The shell's own operations that pages call by "plugin:..." names. Access rules are checked by
// the bridge before these run.
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"

namespace kestrova::app {

class ShellOperations {
 public:
  ShellOperations(platform::Shell& shell, platform::Autostart& autostart, platform::Opener& opener);

  // "plugin:app|version", "plugin:autostart|is_enabled" / "enable" / "disable",
  // "plugin:opener|open_url" {"url"}, "plugin:window|outer_position" -> {"x","y"},
  // "plugin:window|scale_factor" -> number, "plugin:window|set_position" {"x","y"}; window
  // operations act on the calling window. Main thread.
  Result<json::OrderedJson> call(std::string_view window, std::string_view op, const json::Json& args);

 private:
  platform::Shell& shell_;
  platform::Autostart& autostart_;
  platform::Opener& opener_;
};

}  // namespace kestrova::app
