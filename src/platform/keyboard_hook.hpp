#pragma once
// A system-wide keyboard hook for the keys the voice input needs (Right Alt, Escape), reported in
// virtual-key terms whatever the OS.
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.hpp"
#include "platform/virtual_keys.hpp"

namespace kestrova::platform {


enum class KeyAction { Down, Up, Other };

struct HookKeyEvent {
  std::uint32_t vk = 0;
  KeyAction action = KeyAction::Other;
  bool injected = false;  // made by a key synthesiser (on X11: by our own)
  bool extended = false;  // the extended-key flag (VK_MENU with it is Right Alt)
};

enum class KeyVerdict { Pass, Swallow };

using KeyHookProc = std::function<KeyVerdict(const HookKeyEvent&)>;
// Runs a job on the thread that owns the hook procedure (the main thread); may return before the
// job has run.
using RunOnMain = std::function<void(std::function<void()>)>;

class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;

  // Starts reporting key events to `proc` through `run_on_main` (inline, on the back end's own
  // thread, when empty). A failure leaves the hook absent. Through `run_on_main` the verdict comes
  // too late to count: what is kept from other programs is then what the want_* calls ask for.
  virtual Status install(KeyHookProc proc, RunOnMain run_on_main) = 0;

  // Which keys the procedure currently acts on. Back ends that must grab keys to see them (X11)
  // grab Right Alt only while it is wanted, so that otherwise it reaches other programs, and
  // Escape only while a recording runs. Any thread; returns without waiting for the grab.
  virtual void want_right_alt(bool wanted) = 0;
  virtual void want_escape(bool wanted) = 0;
};

// Keys our own synthesiser is about to send, so the hook reports them as injected. `keycode` is
// the back end's own key number (X11 keycode). Any thread.
void note_synthesized_key(std::uint32_t keycode, bool press);
// Consumes a matching note younger than a second: true when the event is our own. A press also
// consumes the older release notes of its key: a release that the hook did not see (the key came
// back down before it looked) must not make a later real release look like ours.
bool take_synthesized_key(std::uint32_t keycode, bool press);
// Takes back the newest matching note, for an event that the system did not carry out.
void withdraw_synthesized_key(std::uint32_t keycode, bool press);

}  // namespace kestrova::platform
