#pragma once
// The message protocol between a page and the native side, independent of the web view:
// page -> native {"id", "cmd", "args"} as a JSON text; native -> page {"id", "ok": true, "value"},
// {"id", "ok": false, "error"} and {"event", "payload"}.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/command_table.hpp"
#include "common/runtime.hpp"

namespace kestrova::app {

// Serves one "plugin:..." operation for the calling window (already granted by the access rules).
// Answers not_found_error for an unknown operation.
using ShellOperationHandler =
    std::function<Result<json::OrderedJson>(std::string_view window, std::string_view op, const json::Json& args)>;

// Delivers one message text to the page that made the call. May be called on a worker thread.
using SendToPage = std::function<void(std::string message)>;

// Limits of one page message, far above anything the page sends (its largest call carries a key
// of at most 1,280 UTF-16 units, or the user's custom rule).
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1 << 20;
inline constexpr std::size_t MAX_MESSAGE_NESTING = 256;

class Bridge {
 public:
  Bridge(const CommandTable& table, Runtime& runtime, ShellOperationHandler shell_operations);

  // Handles one message from the page of `window`. Exactly one reply goes to `send` for every
  // message whose numeric or text id can be read, an error for one that cannot be read as a
  // call (not strict JSON, beyond the limits above, no command name, ...). A message without such
  // an id is dropped: nothing could match the reply.
  void handle_message(std::string_view window, std::string_view text, SendToPage send) const;

 private:
  const CommandTable& table_;
  Runtime& runtime_;
  ShellOperationHandler shell_operations_;
};

}  // namespace kestrova::app
