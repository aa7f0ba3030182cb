#pragma once
// One of the program's windows ("settings", "indicator", "tray-menu") as the core sees it.
// Positions and monitor geometry are physical pixels; sizes are logical pixels.
// Every operation may be called from any thread: the back end runs it on the main thread and
// waits for it. Never call one while holding a lock. Operations whose result nobody needs ignore
// their failures.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

struct PhysicalPoint {
  int x = 0;
  int y = 0;
};

struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct MonitorInfo {
  PhysicalRect work_area;  // the monitor minus panels and docks
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual void show() = 0;           // shows and activates
  virtual void show_inactive() = 0;  // shows without taking the focus
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_focus() = 0;
  virtual void unminimize() = 0;

  virtual void set_position(PhysicalPoint p) = 0;
  virtual std::optional<PhysicalPoint> outer_position() const = 0;
  virtual void set_size(double width, double height) = 0;  // logical pixels
  virtual double scale_factor() const = 0;

  // The monitor the window is on, else the primary monitor; none when no monitor is known.
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  // Every monitor the system knows, in the system's order; empty when there is none.
  virtual std::vector<MonitorInfo> available_monitors() const = 0;

  virtual void set_always_on_top(bool on) = 0;
  // true: pointer events pass through the window to what lies below.
  virtual void set_ignore_cursor_events(bool ignore) = 0;

  // Called on the main thread whenever the window gains (true) or loses (false) the keyboard
  // focus. One listener per window; a later call replaces it.
  virtual void set_focus_listener(std::function<void(bool focused)> listener) = 0;
};

}  // namespace kestrova::platform
