#pragma once
// The desktop shell as the application sees it: the labelled web-view windows, the events
// sent to the pages, the main thread (GTK loop) and the end of the process.
//
// Threads: every member may be called from any thread unless it says otherwise. Calls that touch
// windows run on the main thread; from another thread they are queued there, in call order, and
// `run_on_main` / the Window operations wait for them. Never call one while holding a lock that
// the main thread may want.
//
// A back end implements the virtual members; emit, run_on_main and quit are the same on every
// platform and are built on emit_to, post and end_loop.
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/ports.hpp"
#include "common/result.hpp"
#include "platform/assets.hpp"
#include "platform/window.hpp"

namespace kestrova::platform {

inline constexpr std::string_view SETTINGS_WINDOW = "settings";
inline constexpr std::string_view INDICATOR_WINDOW = "indicator";
inline constexpr std::string_view TRAY_MENU_WINDOW = "tray-menu";

enum class WindowKind {
  Normal,   // a managed top-level window that takes the focus when shown
  Overlay,  // never takes the focus, stays above everything, can let clicks through (indicator)
  Menu,     // managed, above other windows, focused when shown (tray menu)
};

// How a window is built. Sizes are logical pixels. Every window is frameless, transparent (the
// page paints everything), not resizable by the user, not in the taskbar, and hidden at creation.
struct WindowSpec {
  std::string label;
  std::string page;  // page address inside the embedded assets, e.g. "index.html?window=indicator"
  std::string title;
  double width = 0;
  double height = 0;
  WindowKind kind = WindowKind::Normal;
  bool centered = false;               // centred on the screen at creation
  bool hide_on_close = false;          // a close request from the window manager hides it
  bool ignore_cursor_events = false;   // click-through from creation on
  bool focus_events = false;           // the page gets "plugin:window|focus" {"focused": bool}
};

// One message of a page; `send` delivers each answer text back to that page (any thread).
using PageMessageHandler =
    std::function<void(std::string_view window, std::string_view text, std::function<void(std::string)> send)>;

// The labels of the windows whose view listens to an event (the application's table); none
// when empty.
using EventRoutes = std::span<const std::string_view> (*)(std::string_view event);

// What a shell calls back into the program with, and where its events go.
struct ShellHandlers {
  std::span<const EmbeddedAsset> assets;
  PageMessageHandler on_message;
  std::function<void(std::string_view window, const std::string& url)> on_new_window;
  EventRoutes routes = nullptr;
};

class Shell : public EventSink {
 public:
  explicit Shell(EventRoutes routes) : routes_(routes) {}
  ~Shell() override = default;

  // Builds a window and loads its page. Main thread only. Fails with the shell's error text; a
  // label that already exists answers that window unchanged.
  virtual Result<Window*> create_window(const WindowSpec& spec) = 0;

  // The window with this label, or nullptr. The pointer stays valid until the process ends.
  virtual Window* window(std::string_view label) = 0;

  // Sends {"event", "payload"} to the page of every window that the routes name for the event,
  // through emit_to. Queued in call order; does not wait for the pages.
  void emit(std::string_view event, const json::OrderedJson& payload) final;

  // Sends an event to the page of one window only (focus notifications). Queued in call order.
  virtual void emit_to(std::string_view label, std::string_view event, const json::OrderedJson& payload) = 0;

  // Queues `fn` on the main thread and returns at once.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread and waits for it; on the main thread it runs at once.
  void run_on_main(std::function<void()> fn);
  virtual bool on_main_thread() const = 0;

  // Runs the event loop until quit; answers the quit code. Main thread.
  virtual int run() = 0;

  // The end of the program. At once: every later run_on_main returns without running its job
  // (a job already running is waited for) and, on the main thread, every window is hidden. Then
  // the event loop ends with `code`. Any thread.
  void quit(int code);

 protected:
  // Hides every window on the main thread (at once when called there), then ends the event loop
  // with `code`. Any thread.
  virtual void end_loop(int code) = 0;

 private:
  EventRoutes routes_;
  std::atomic<bool> quitting_{false};
};

}  // namespace kestrova::platform
