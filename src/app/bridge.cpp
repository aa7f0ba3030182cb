#include "app/bridge.hpp"

#include "app/dispatch.hpp"
#include "platform/page_message.hpp"

namespace kestrova::app {

using platform::reply_message;

Bridge::Bridge(const CommandTable& table, Runtime& runtime, ShellOperationHandler shell_operations)
    : table_(table), runtime_(runtime), shell_operations_(std::move(shell_operations)) {}

void Bridge::handle_message(std::string_view window, std::string_view text, SendToPage send) const {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return;
  const json::Json& msg = *parsed;
  auto id_it = msg.find("id");
  if (id_it == msg.end() || !(id_it->is_number() || id_it->is_string())) return;
  json::Json id = *id_it;
  auto answer = [&](const Result<json::OrderedJson>& r) { send(reply_message(id, r)); };

  auto cmd_it = msg.find("cmd");
  if (cmd_it == msg.end() || !cmd_it->is_string()) return answer(fail("message without a command name"));
  std::string cmd = cmd_it->get<std::string>();
  json::Json args = json::Json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) return answer(fail("arguments of command " + cmd + " are not an object"));
    args = *a;
  }

  if (cmd.starts_with("plugin:")) {
    if (!shell_operation_allowed(window, cmd)) return answer(fail(not_allowed_error(cmd)));
    return answer(shell_operations_(window, cmd, args));
  }
  bool handled = dispatch_command(table_, runtime_, cmd, args, window,
                                  [send, id](Result<json::OrderedJson> r) { send(reply_message(id, r)); });
  if (!handled) answer(fail(not_found_error(cmd)));
}

}  // namespace kestrova::app
