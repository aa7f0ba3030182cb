#include "paste/paste_target.hpp"

namespace kestrova::paste {

namespace {
constexpr const char* CLIPBOARD_ONLY = "clipboard-only";
constexpr const char* VOICE_TARGET = "hvtool-voice-target";
}  // namespace

bool is_valid_paste_target(platform::Desktop& desktop, platform::WindowHandle window) {
  return window != 0 && desktop.is_window(window) && desktop.window_process_id(window) != desktop.current_process_id() &&
         !desktop.is_desktop_shell(window) && !desktop.is_minimized(window);
}

void PasteTargets::set_both(platform::WindowHandle window) {
  saved_target_.exchange(window);
  last_foreground_.exchange(window);
}

void PasteTargets::capture_paste_target(bool refresh) {
  const char* event = refresh ? "refresh-target" : "save-target";
  const char* source = refresh ? "recording-end-foreground" : "initial-foreground";
  platform::WindowHandle f = desktop_.foreground_window();

  if (f == 0 || !desktop_.is_window(f)) {
    if (!refresh) {
      set_both(0);
      diagnostics_.record_paste_event(event, "none", 0, CLIPBOARD_ONLY, false, "no-target");
      return;
    }
    platform::WindowHandle last = last_foreground_.load();
    if (last != 0 && is_valid_paste_target(desktop_, last)) {
      saved_target_.exchange(last);
      diagnostics_.record_paste_event(event, "last-foreground", last, VOICE_TARGET, true, "target-restored");
    } else {
      diagnostics_.record_paste_event(event, "none", 0, CLIPBOARD_ONLY, false, "no-target");
    }
    return;
  }

  // A window that vanished since the first check is treated like one of our own.
  bool own = !desktop_.is_window(f) || desktop_.window_process_id(f) == desktop_.current_process_id();
  if (own) {
    if (!refresh) {
      set_both(0);
      diagnostics_.record_paste_event(event, source, f, CLIPBOARD_ONLY, false, "target-cleared");
    } else {
      diagnostics_.record_paste_event(event, source, f, VOICE_TARGET, true, "keep-existing-target");
    }
    return;
  }

  // A minimised window would be restored by the focus change: no more a target than the desktop.
  if (desktop_.is_desktop_shell(f) || desktop_.is_minimized(f)) {
    set_both(0);
    diagnostics_.record_paste_event(event, source, f, CLIPBOARD_ONLY, false, "target-cleared");
    return;
  }

  set_both(f);
  diagnostics_.record_paste_event(event, source, f, VOICE_TARGET, true, "target-saved");
}

}  // namespace kestrova::paste
