#include "indicator/indicator.hpp"

#include <cstdint>
#include <optional>

#include "common/rounding.hpp"

namespace kestrova::indicator {

namespace {
bool is_final_phase(std::string_view phase) { return phase == "copied" || phase == "pasted" || phase == "failed"; }
bool is_active_click_through(std::string_view phase) { return phase == "transcribing" || phase == "polishing"; }
}  // namespace

platform::PhysicalPoint indicator_position(const platform::MonitorInfo& monitor) {
  const auto& area = monitor.work_area;
  const std::int64_t width = round_to_i32(INDICATOR_WIDTH * monitor.scale_factor);
  const std::int64_t height = round_to_i32(INDICATOR_HEIGHT * monitor.scale_factor);
  // Integer division truncates toward zero, also for a work area narrower than the window.
  const std::int64_t x = area.x + (static_cast<std::int64_t>(area.width) - width) / 2;
  const std::int64_t y = static_cast<std::int64_t>(area.y) + area.height - height;
  return {saturate_i32(x), saturate_i32(y)};
}

json::OrderedJson indicator_status_json(std::string_view phase, std::string_view message) {
  json::OrderedJson o = json::OrderedJson::object();
  o["phase"] = std::string(phase);
  o["message"] = std::string(message);
  return o;
}

Indicator::Indicator(EventSink& events, const platform::Clock& clock, RunAfter run_after)
    : events_(events), clock_(clock), run_after_(std::move(run_after)) {}

void Indicator::set_current_phase_name(CurrentPhaseName f) {
  std::lock_guard lock(phase_mutex_);
  current_phase_name_ = std::move(f);
}

std::string Indicator::current_phase_name() const {
  CurrentPhaseName f;
  {
    std::lock_guard lock(phase_mutex_);
    f = current_phase_name_;
  }
  return f ? f() : std::string("idle");
}

Status Indicator::create_indicator_window(const BuildWindow& build) {
  if (window_.load()) return {};
  auto built = build();
  if (!built) return fail(built.error());
  if (!*built) return fail("failed to create indicator window");
  window_.store(*built);
  (*built)->set_ignore_cursor_events(true);
  (void)position_indicator_window();
  return {};
}

Status Indicator::position_indicator_window() {
  auto* w = window_.load();
  if (!w) return fail("indicator window is missing");
  std::optional<platform::MonitorInfo> monitor = w->current_monitor();
  if (!monitor) monitor = w->primary_monitor();
  if (!monitor) {
    auto all = w->available_monitors();
    if (!all.empty()) monitor = all.front();
  }
  if (!monitor) return fail("no monitor available for indicator");
  w->set_position(indicator_position(*monitor));
  return {};
}

void Indicator::update_indicator_window(std::string_view phase) {
  auto* w = window_.load();
  if (!w) return;
  if (phase == "idle") {
    w->hide();
    return;
  }
  const bool recording = phase == "recording";
  if (!recording && !is_active_click_through(phase) && !is_final_phase(phase)) return;
  (void)position_indicator_window();
  w->set_always_on_top(true);
  // Only the recording view has buttons (cancel, complete); otherwise never block a click below.
  w->set_ignore_cursor_events(!recording);
  w->show_inactive();
}

void Indicator::hide_indicator_window() {
  if (auto* w = window_.load()) w->hide();
}

void Indicator::emit_voice_status(const voice::VoiceInputStatus& status) {
  events_.emit("indicator-status", voice::to_json(status));
  const std::string_view phase = voice::phase_name(status.phase);
  update_indicator_window(phase);
  if (is_final_phase(phase)) indicator_auto_hide(std::string(phase));
}

void Indicator::emit_indicator_status(std::string_view phase, std::string_view message) {
  events_.emit("indicator-status", indicator_status_json(phase, message));
  update_indicator_window(phase);
  if (is_final_phase(phase)) indicator_auto_hide(std::string(phase));
}

void Indicator::indicator_auto_hide(std::string phase) {
  // Compares phase names only: a later input ending in the same phase is hidden by this timer too.
  run_after_(AUTO_HIDE_DELAY, [this, phase = std::move(phase)] {
    if (current_phase_name() == phase) hide_indicator_window();
  });
}

json::OrderedJson Indicator::preview_indicator() {
  emit_indicator_status("recording", "录音中");
  clock_.sleep_for(PREVIEW_RECORDING_HOLD);
  emit_indicator_status("copied", "已复制");
  clock_.sleep_for(PREVIEW_COPIED_HOLD);
  hide_indicator_window();
  return json::OrderedJson(nullptr);
}

}  // namespace kestrova::indicator
