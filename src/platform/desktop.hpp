#pragma once
// Top-level windows of the desktop, the keyboard state and key synthesis, as text delivery needs
// them. Window handles are integers (0 means none); keys are Windows virtual-key codes, which each
// back end maps onto its own keyboard.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/virtual_keys.hpp"

namespace kestrova::platform {

using WindowHandle = std::uint64_t;

// The keys that paste into a window: Ctrl+V, or what terminal emulators use instead. Shift+Insert
// pastes the primary selection (X11), not the clipboard.
enum class PasteKeys { CtrlV, CtrlShiftV, ShiftInsert };

struct KeyEvent {
  std::uint16_t virtual_key = 0;
  bool down = true;
};

// Sends key events into the system's input stream as if typed.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Sends the events in order, as one unit where the system allows; an error text when any of them
  // could not be sent (those before it may have gone out).
  virtual Status send(std::span<const KeyEvent> events) = 0;
};

// Press, release and click of virtual keys over an injector. Every key it pressed and did not
// release is let up when it is destroyed, so a failure half way never leaves a modifier held.
class KeySynthesizer {
 public:
  explicit KeySynthesizer(std::unique_ptr<KeyInjector> injector);
  ~KeySynthesizer();
  KeySynthesizer(const KeySynthesizer&) = delete;
  KeySynthesizer& operator=(const KeySynthesizer&) = delete;

  Status press(std::uint16_t virtual_key);
  Status release(std::uint16_t virtual_key);
  // Key down and key up in one send.
  Status click(std::uint16_t virtual_key);

 private:
  std::unique_ptr<KeyInjector> injector_;
  std::vector<std::uint16_t> held_;
};

// Every call may come from any thread and never blocks longer than stated.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // The top-level window that has the keyboard focus now, or 0 when there is none.
  virtual WindowHandle foreground_window() = 0;
  // Whether the handle names an existing window now.
  virtual bool is_window(WindowHandle window) = 0;
  // The id of the process that owns the window, 0 when it cannot be read.
  virtual std::uint32_t window_process_id(WindowHandle window) = 0;
  virtual std::uint32_t current_process_id() = 0;
  // The window's class name as the system reports it; none when it cannot be read.
  virtual std::optional<std::string> class_name(WindowHandle window) = 0;
  // The window's title in UTF-8; none when it cannot be read or is empty.
  virtual std::optional<std::string> window_title(WindowHandle window) = 0;
  // Whether the window belongs to the desktop shell (desktop background, task bar and the like).
  virtual bool is_desktop_shell(WindowHandle window) = 0;
  // Whether the window is minimised (iconic) now; false when it cannot be told.
  virtual bool is_minimized(WindowHandle window) = 0;
  // The keys that paste into the window, by its kind; Ctrl+V when nothing better is known.
  virtual PasteKeys paste_keys(WindowHandle window) = 0;
  // Lets the process `process_id` take the foreground; false when the system refused. Where the
  // system has no such rule this does nothing and answers true.
  virtual bool allow_set_foreground(std::uint32_t process_id) = 0;
  // Asks for the window to become the foreground window; true only when it did (the back end may
  // wait a short, bounded time for the change to happen).
  virtual bool set_foreground(WindowHandle window) = 0;
  // Whether the key is down now; VK_CONTROL_KEY and VK_MENU_KEY stand for either key of their kind.
  virtual bool key_down(std::uint16_t virtual_key) = 0;
  // A fresh injector for one key sequence, or the reason none can be made.
  virtual Result<std::unique_ptr<KeyInjector>> open_key_injector() = 0;
};

// The Windows desktop shell's window classes ("Progman", "WorkerW", "Shell_TrayWnd", ...),
// compared after trimming white space and lower-casing ASCII letters.
bool is_windows_desktop_shell_class(std::string_view class_name);

// The paste keys of an X11 window by the two parts of its WM_CLASS, compared without regard to
// ASCII letter case: the class name decides when it is a known terminal emulator, else the instance
// name; Ctrl+V for every other window.
PasteKeys x11_paste_keys(std::string_view instance_name, std::string_view class_name);

}  // namespace kestrova::platform
