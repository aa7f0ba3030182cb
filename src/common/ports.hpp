#pragma once
// What the core modules need of the shell's event broadcast and of the tray icon.
#include <cstdint>
#include <string_view>

#include "common/json.hpp"

namespace kestrova {

// Broadcasts a named event to every window. May wait for the main thread: never call it while
// holding a lock. Failures are ignored by every caller, so it reports none.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json::OrderedJson& payload) = 0;
};

// The tray picture: readiness in four states, each with its colours and tooltip.
enum class TrayState : std::uint8_t { ToConfigure = 0, NeedsAction = 1, Connected = 2, Error = 3 };

// The tray picture and its status tooltip text. May wait for the main thread.
class TrayStatus {
 public:
  virtual ~TrayStatus() = default;
  virtual void set_tray_state(TrayState state) = 0;
  virtual void set_tray_status_text(std::string_view text) = 0;
};

}  // namespace kestrova
