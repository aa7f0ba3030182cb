#pragma once
// The native -> page messages of the bridge: {"id", "ok": true, "value"},
// {"id", "ok": false, "error"} and {"event", "payload"}, as compact JSON texts.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrova::platform {

std::string reply_message(const json::Json& id, const Result<json::OrderedJson>& result);
std::string event_message(std::string_view event, const json::OrderedJson& payload);

}  // namespace kestrova::platform
