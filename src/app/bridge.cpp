#include "app/bridge.hpp"

#include <cctype>
#include <optional>

#include "app/dispatch.hpp"
#include "platform/page_message.hpp"

namespace kestrova::app {

using platform::reply_message;

Bridge::Bridge(const CommandTable& table, Runtime& runtime, ShellOperationHandler shell_operations)
    : table_(table), runtime_(runtime), shell_operations_(std::move(shell_operations)) {}

namespace {

bool usable_id(const json::Json& id) { return id.is_number() || id.is_string(); }

// The id of a message that cannot be read as a whole, read from its leading member (the page
// always writes the id first): `{"id":` and one number or text. None when the text does not begin
// so. A later member named id as well does not hide it: the page's call with that id is the one
// waiting for the answer.
std::optional<json::Json> leading_id(std::string_view text) {
  std::size_t p = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte-order mark hides no id
  auto skip_space = [&] {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
  };
  auto take = [&](std::string_view token) {
    skip_space();
    if (text.substr(p, token.size()) != token) return false;
    p += token.size();
    return true;
  };
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip_space();
  const std::size_t start = p;
  if (p < text.size() && text[p] == '"') {
    for (++p; p < text.size() && text[p] != '"'; ++p)
      if (text[p] == '\\') ++p;
    if (p >= text.size()) return std::nullopt;
    ++p;
  } else {
    while (p < text.size() && (std::isdigit(static_cast<unsigned char>(text[p])) || text[p] == '-' ||
                               text[p] == '+' || text[p] == '.' || text[p] == 'e' || text[p] == 'E'))
      ++p;
  }
  auto id = json::parse_strict(text.substr(start, p - start));
  if (!id || !usable_id(*id)) return std::nullopt;
  return *id;
}

}  // namespace

void Bridge::handle_message(std::string_view window, std::string_view text, SendToPage send) const {
  // Refused before it is read: nothing the page sends comes near either limit.
  if (text.size() > MAX_MESSAGE_BYTES) {
    if (auto id = leading_id(text))
      send(reply_message(*id, fail("failed to read message: message of " + std::to_string(text.size()) +
                                   " bytes is longer than the limit of " + std::to_string(MAX_MESSAGE_BYTES) +
                                   " bytes")));
    return;
  }
  auto parsed = json::parse_strict(text, MAX_MESSAGE_NESTING);
  if (!parsed) {
    // Every call whose id can be read gets its one reply, so the page never waits for ever.
    if (auto id = leading_id(text)) send(reply_message(*id, fail("failed to read message: " + parsed.error())));
    return;
  }
  if (!parsed->is_object()) return;
  const json::Json& msg = *parsed;
  auto id_it = msg.find("id");
  if (id_it == msg.end() || !usable_id(*id_it)) return;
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
