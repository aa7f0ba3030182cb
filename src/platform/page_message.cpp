#include "platform/page_message.hpp"

namespace kestrova::platform {

std::string reply_message(const json::Json& id, const Result<json::OrderedJson>& result) {
  json::OrderedJson m;
  m["id"] = json::OrderedJson::parse(id.dump());
  if (result) {
    m["ok"] = true;
    m["value"] = *result;
  } else {
    m["ok"] = false;
    m["error"] = result.error();
  }
  return json::to_compact(m);
}

std::string event_message(std::string_view event, const json::OrderedJson& payload) {
  json::OrderedJson m;
  m["event"] = std::string(event);
  m["payload"] = payload;
  return json::to_compact(m);
}

}  // namespace kestrova::platform
