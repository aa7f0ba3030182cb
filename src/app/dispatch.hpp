#pragma once
// Routing of one call from a page: the calling window's rights, argument reading, and where the
// body runs. Native callers use the bodies directly and are never refused.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/command_table.hpp"
#include "common/runtime.hpp"

namespace kestrova::app {

using Reply = std::function<void(Result<json::OrderedJson>)>;

// Whether the window with this label may call the program's command.
bool command_allowed(std::string_view window, std::string_view command);

// Whether the window may use the shell operation ("plugin:window|set_position", ...). Shell
// operations are checked by the shell itself before it serves them.
bool shell_operation_allowed(std::string_view window, std::string_view operation);

// The windows whose view listens to a native event; an event goes to these pages only, so the
// tray menu never sees a transcript. Empty for an event that no view listens to. The shells'
// event routes.
std::span<const std::string_view> windows_listening_to(std::string_view event);

std::string not_found_error(std::string_view name);
std::string not_allowed_error(std::string_view name);

// Handles one call. Returns false when the name is not in the table (the caller answers
// not_found_error). Otherwise exactly one reply is made: now for a main command or a refusal, from
// a worker thread when a task or serial command ends.
bool dispatch_command(const CommandTable& table, Runtime& runtime, std::string_view name, const json::Json& args,
                      std::string_view window, Reply reply);

}  // namespace kestrova::app
