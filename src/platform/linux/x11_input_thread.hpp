#pragma once
// The X side of X11Input, for the back ends that share it. Include it before any other header:
// it brings the X headers and takes back Xlib's Status macro.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "platform/linux/x11_input.hpp"

namespace kestrova::platform {

// A back end served by the input thread. Every call comes on that thread.
class X11InputClient {
 public:
  // How surely a key event is this back end's; the strongest claim takes it. Keyboard: a grab of
  // this back end has the keyboard now (every key comes to it). Combination: its passive grab of
  // the key with exactly the event's modifiers. Key: its grab of the key whatever the modifiers,
  // or a key it still follows.
  enum class Claim { Nothing, Key, Combination, Keyboard };
  virtual Claim claim(const XKeyEvent& ev, bool pressed) const = 0;
  virtual void on_key(const XKeyEvent& ev, bool pressed) = 0;
  // Whether it holds a passive grab of `code` with the X modifier mask `modifiers` (lock bits
  // included), or with any modifiers when none is given.
  virtual bool holds_grab(KeyCode code, std::optional<unsigned> modifiers) const = 0;
  // The keyboard map changed: keycodes may mean other keys now.
  virtual void on_keyboard_mapping() {}
  // At every turn of the loop: looks whether keys it follows without a grab have come up. True
  // to be asked again in a moment even when nothing else happens.
  virtual bool watch_released() { return false; }
  // Ends its hold of the keyboard (release_keyboard_grabs).
  virtual void let_go_of_keyboard() = 0;

 protected:
  ~X11InputClient() = default;
};

class X11Input::Thread {
 public:
  Thread() = default;
  ~Thread();

  // Opens the connection and starts the thread at the first call; every later call gives the
  // first one's answer ("no X display", "no event descriptor"). Any thread.
  Status start();
  bool running() const { return running_.load(); }
  bool on_thread() const { return running() && std::this_thread::get_id() == thread_.get_id(); }

  // Runs `job` on the input thread, jobs in the order they were posted. `post` returns at once;
  // `run` waits for the job (and runs it at once when called on the input thread). Only once
  // start() has succeeded.
  void post(std::function<void()> job);
  void run(const std::function<void()>& job);

  void release_keyboard_grabs();

  // Input thread only.
  Display* display() const { return display_; }
  xcb_connection_t* connection() const { return connection_; }
  Window root() const { return root_; }
  // From attach to detach the client gets its events and calls.
  void attach(X11InputClient& client);
  void detach(X11InputClient& client);
  // Whether another client holds a grab of `code` (see X11InputClient::holds_grab).
  bool others_hold(const X11InputClient& self, KeyCode code, std::optional<unsigned> modifiers) const;
  // The keycode whose unshifted level is `sym`; 0 when none. XKeysymToKeycode answers only the
  // first match, and 0 means AnyKey: the table is walked.
  KeyCode keycode_of(KeySym sym) const;
  // Whether `code` is down in a key map read with XQueryKeymap.
  static bool is_down(const char (&keys)[32], KeyCode code) { return keys[code / 8] & (1 << (code % 8)); }

 private:
  void poke();
  bool run_queued();
  void dispatch(XEvent& ev);
  void loop();

  std::mutex start_mutex_;
  std::optional<Status> started_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  Window root_ = 0;
  int wake_ = -1;
  std::thread thread_;
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<X11InputClient*> clients_;  // input thread only
};

}  // namespace kestrova::platform
