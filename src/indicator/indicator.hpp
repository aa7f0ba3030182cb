#pragma once
// The indicator overlay: where it sits, what each voice-input phase does to it, the
// "indicator-status" event, the delayed hide after a final phase and the preview.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/ports.hpp"
#include "common/result.hpp"
#include "indicator/voice_status_publisher.hpp"
#include "platform/clock.hpp"
#include "platform/window.hpp"

namespace kestrova::indicator {

inline constexpr double INDICATOR_WIDTH = 190.0;   // logical pixels
inline constexpr double INDICATOR_HEIGHT = 120.0;  // logical pixels
inline constexpr std::chrono::milliseconds AUTO_HIDE_DELAY{1000};
inline constexpr std::chrono::milliseconds PREVIEW_RECORDING_HOLD{1600};
inline constexpr std::chrono::milliseconds PREVIEW_COPIED_HOLD{800};

// Top-left corner that puts the window at the bottom centre of the monitor's work area.
platform::PhysicalPoint indicator_position(const platform::MonitorInfo& monitor);

// {"phase","message"}: the record of the preview.
json::OrderedJson indicator_status_json(std::string_view phase, std::string_view message);

class Indicator final : public VoiceStatusPublisher {
 public:
  // Runs a task on a worker after a delay (the runtime's timer).
  using RunAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  // The phase name of the voice session's current status.
  using CurrentPhaseName = std::function<std::string()>;
  // Builds the window with its fixed properties (hidden, transparent, not focusable).
  using BuildWindow = std::function<Result<platform::Window*>()>;

  // The indicator must outlive every task it started: stop the runtime first.
  Indicator(EventSink& events, const platform::Clock& clock, RunAfter run_after);

  // Set once the voice session exists; until then the phase counts as "idle".
  void set_current_phase_name(CurrentPhaseName f);

  // Builds the window unless it exists, makes it click-through and places it. Main thread.
  Status create_indicator_window(const BuildWindow& build);
  platform::Window* window() const { return window_.load(); }

  // Errors: "indicator window is missing", "no monitor available for indicator".
  Status position_indicator_window();
  void update_indicator_window(std::string_view phase);
  void hide_indicator_window();

  void emit_voice_status(const voice::VoiceInputStatus& status) override;
  void emit_indicator_status(std::string_view phase, std::string_view message);
  // Hides the window a second from now if the phase name is still `phase` then.
  void indicator_auto_hide(std::string phase);

  // The two-step demonstration; returns after about 2.4 s (a task command's body).
  json::OrderedJson preview_indicator();

 private:
  std::string current_phase_name() const;

  EventSink& events_;
  const platform::Clock& clock_;
  RunAfter run_after_;
  mutable std::mutex phase_mutex_;  // guards only the seam, never held while calling it
  CurrentPhaseName current_phase_name_;
  std::atomic<platform::Window*> window_{nullptr};
};

}  // namespace kestrova::indicator
