#pragma once
// Which window the text of a voice input goes to: remembered when a voice input starts, revised
// when the recording stops and once more when the text is ready. The program's own windows, the
// desktop shell and minimised windows are never targets.
#include <atomic>

#include "paste/paste_diagnostics.hpp"
#include "platform/desktop.hpp"

namespace kestrova::paste {

// The window exists, belongs to another process, is not part of the desktop shell and is not
// minimised.
bool is_valid_paste_target(platform::Desktop& desktop, platform::WindowHandle window);

class PasteTargets {
 public:
  PasteTargets(platform::Desktop& desktop, PasteDiagnostics& diagnostics)
      : desktop_(desktop), diagnostics_(diagnostics) {}

  // Save mode (`refresh` false): the foreground window becomes the target, or there is none.
  // Refresh mode: another program's window in front replaces the target, the desktop shell (or a
  // minimised window) clears it, the program's own window keeps it, and nothing in front restores
  // the last accepted window.
  // Leaves one diagnostics record; never fails; callable from any thread.
  void capture_paste_target(bool refresh);

  // SAVED_TARGET: the window the paste sequence will refocus; 0 when none.
  platform::WindowHandle saved_target() const { return saved_target_.load(); }
  void set_saved_target(platform::WindowHandle window) { saved_target_.exchange(window); }
  // LAST_FOREGROUND: the last window accepted by a save or refresh.
  platform::WindowHandle last_foreground() const { return last_foreground_.load(); }

 private:
  void set_both(platform::WindowHandle window);

  platform::Desktop& desktop_;
  PasteDiagnostics& diagnostics_;
  std::atomic<platform::WindowHandle> saved_target_{0};
  std::atomic<platform::WindowHandle> last_foreground_{0};
};

}  // namespace kestrova::paste
