#include "paste/paste_sequence.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrova::paste {

namespace {
using std::chrono::milliseconds;

constexpr const char* CLIPBOARD_ONLY = "clipboard-only";
constexpr const char* VOICE_TARGET = "hvtool-voice-target";

constexpr milliseconds AFTER_FOCUS{30};
constexpr milliseconds MODIFIER_POLL{10};
constexpr milliseconds MODIFIER_WAIT_LIMIT{500};
constexpr milliseconds SETTLE_FIRST{30};
constexpr milliseconds SETTLE_SECOND{40};
constexpr milliseconds AFTER_MODIFIER_PRESS{20};
constexpr milliseconds AFTER_KEY_CLICK{10};

struct Chord {
  std::vector<std::uint16_t> modifiers;  // pressed in this order, released in reverse
  std::uint16_t key;
};

Chord chord_of(platform::PasteKeys keys) {
  switch (keys) {
    case platform::PasteKeys::CtrlShiftV:
      return {{platform::VK_CONTROL_KEY, platform::VK_SHIFT_KEY}, platform::VK_V_KEY};
    case platform::PasteKeys::ShiftInsert:
      return {{platform::VK_SHIFT_KEY}, platform::VK_INSERT_KEY};
    case platform::PasteKeys::CtrlV:
      break;
  }
  return {{platform::VK_CONTROL_KEY}, platform::VK_V_KEY};
}

// Clears the flag on every way out of a call that set it.
struct PastingGuard {
  std::atomic<bool>& flag;
  ~PastingGuard() { flag.store(false); }
};
}  // namespace

bool PasteSequence::wait(milliseconds duration) const {
  clock_.sleep_for(duration);
  return !(stop_requested_ && stop_requested_());
}

bool PasteSequence::send_paste_keys(platform::PasteKeys keys, std::string_view text) {
  // Shift+Insert pastes the primary selection, which must hold the text as well.
  if (keys == platform::PasteKeys::ShiftInsert && !clipboard_.write_primary_text(text)) return false;
  auto injector = desktop_.open_key_injector();
  if (!injector) return false;
  // Any modifier still held when this goes out of scope is let up.
  platform::KeySynthesizer synth(std::move(*injector));
  const Chord chord = chord_of(keys);
  for (auto modifier : chord.modifiers)
    if (!synth.press(modifier)) return false;
  if (!wait(AFTER_MODIFIER_PRESS)) return false;
  if (!synth.click(chord.key)) return false;
  clock_.sleep_for(AFTER_KEY_CLICK);
  for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it)
    if (!synth.release(*it)) return false;
  return true;
}

Result<PasteOutcome> PasteSequence::paste_text(std::string_view text) {
  if (pasting_.exchange(true)) {
    diagnostics_.record_paste_event("outcome", "none", current_target(), CLIPBOARD_ONLY, true, "already-pasting");
    return PasteOutcome::Copied;
  }
  PastingGuard guard{pasting_};

  if (auto written = clipboard_.write_text(text); !written) {
    diagnostics_.record_paste_event("write-clipboard", "none", current_target(), CLIPBOARD_ONLY, false,
                                    "clipboard-write-failed");
    return fail("failed to write clipboard: " + written.error());
  }
  diagnostics_.record_paste_event("write-clipboard", "none", current_target(), CLIPBOARD_ONLY, true,
                                  "clipboard-written");

  targets_.capture_paste_target(true);

  if (!is_valid_paste_target(desktop_, targets_.saved_target())) {
    diagnostics_.record_paste_event("outcome", "none", current_target(), CLIPBOARD_ONLY, true, "no-target");
    return PasteOutcome::Copied;
  }

  bool ok = [&] {
    // Read again: the start of the next voice input may have changed it meanwhile.
    platform::WindowHandle target = targets_.saved_target();
    if (target == 0) {
      diagnostics_.record_paste_event("focus-target", "saved-target", 0, CLIPBOARD_ONLY, false, "no-target");
      return false;
    }
    if (!is_valid_paste_target(desktop_, target)) {
      diagnostics_.record_paste_event("focus-target", "saved-target", target, CLIPBOARD_ONLY, false, "target-invalid");
      return false;
    }
    // Only the target's own process gets the right to take the foreground.
    (void)desktop_.allow_set_foreground(desktop_.window_process_id(target));
    if (!desktop_.set_foreground(target)) {
      diagnostics_.record_paste_event("focus-target", "saved-target", target, VOICE_TARGET, false, "focus-failed");
      return false;
    }
    if (!wait(AFTER_FOCUS)) return false;
    diagnostics_.record_paste_event("focus-target", "saved-target", target, VOICE_TARGET, true, "focus-succeeded");

    // The hotkey (Right Alt by default) may still be held: hold Ctrl+V back for a bounded time.
    auto t0 = clock_.monotonic_now();
    while (desktop_.key_down(platform::VK_CONTROL_KEY) || desktop_.key_down(platform::VK_MENU_KEY)) {
      if (clock_.monotonic_now() - t0 > MODIFIER_WAIT_LIMIT) break;
      if (!wait(MODIFIER_POLL)) return false;
    }
    if (!wait(SETTLE_FIRST) || !wait(SETTLE_SECOND)) return false;

    if (!send_paste_keys(desktop_.paste_keys(target), text)) {
      diagnostics_.record_paste_event("send-shortcut", "saved-target", current_target(), VOICE_TARGET, false,
                                      "shortcut-failed");
      return false;
    }
    diagnostics_.record_paste_event("send-shortcut", "saved-target", current_target(), VOICE_TARGET, true,
                                    "shortcut-sent");
    return true;
  }();

  diagnostics_.record_paste_event("outcome", "saved-target", current_target(), VOICE_TARGET, ok,
                                  ok ? "pasted" : "paste-failed");
  return ok ? PasteOutcome::Pasted : PasteOutcome::PasteFailed;
}

}  // namespace kestrova::paste
