#pragma once
// The native -> page messages of the bridge: {"id", "ok": true, "value"},
// {"id", "ok": false, "error"} and {"event", "payload"}, as compact JSON texts.
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrova::platform {

std::string reply_message(const json::Json& id, const Result<json::OrderedJson>& result);
std::string event_message(std::string_view event, const json::OrderedJson& payload);

// The windows whose view listens to a native event; an event goes to these pages only, so the
// tray menu never sees a transcript. Empty for an event that no view listens to.
std::span<const std::string_view> windows_listening_to(std::string_view event);

}  // namespace kestrova::platform
