#pragma once
#include <memory>

namespace kestrova::platform {

// One connection to the default X display and one thread that the keyboard hook and the global
// shortcuts share: one poll loop serves both back ends' grabs, the key events those grabs bring
// and the jobs their callers post. Nothing is opened until the first back end starts using it;
// the thread ends, after the jobs still queued, when the last owner lets go of it.
//
// One connection's grabs never refuse each other, as two programs' grabs would: a shortcut asked
// for a key combination the hook holds (Escape while recording) is refused as taken, the hook's
// grab of a key leaves the combinations a shortcut holds to the shortcut, and a key event goes to
// the back end whose grab brought it.
class X11Input {
 public:
  X11Input();
  ~X11Input();
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  // Ends the connection's hold of the keyboard while one of its keys is held, so that
  // synthesised keys reach the focused window instead of us; each back end still follows the
  // key it held (the hook reports its release, a shortcut reports none). Any thread; waits up to
  // half a second for the input thread. Does nothing before a back end has started it.
  void release_keyboard_grabs();

  // What the back ends use (x11_input_thread.hpp).
  class Thread;
  Thread& thread() { return *thread_; }

 private:
  std::unique_ptr<Thread> thread_;
};

}  // namespace kestrova::platform
