#include "platform/page_message.hpp"

#include <array>

#include "platform/shell.hpp"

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

std::span<const std::string_view> windows_listening_to(std::string_view event) {
  static constexpr std::array<std::string_view, 2> BOTH{SETTINGS_WINDOW, INDICATOR_WINDOW};
  static constexpr std::array<std::string_view, 1> SETTINGS{SETTINGS_WINDOW};
  static constexpr std::array<std::string_view, 1> INDICATOR{INDICATOR_WINDOW};
  if (event == "indicator-status" || event == "voice-input-volume") return BOTH;
  if (event == "setup-required" || event == "usage-stats-updated") return SETTINGS;
  if (event == "audio-preferences-changed") return INDICATOR;
  return {};
}

}  // namespace kestrova::platform
