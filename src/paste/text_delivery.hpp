#pragma once
// The text-delivery owner object: paste target tracking, the paste sequence and the diagnostics
// ring, built once by the application object and passed by reference.
#include <functional>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "paste/paste_diagnostics.hpp"
#include "paste/paste_sequence.hpp"
#include "paste/paste_target.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"

namespace kestrova::paste {

class TextDelivery {
 public:
  // `stop_requested`: see PasteSequence.
  TextDelivery(platform::Desktop& desktop, platform::Clipboard& clipboard, const platform::Clock& clock,
               std::function<bool()> stop_requested = {})
      : diagnostics_(desktop, clock),
        targets_(desktop, diagnostics_),
        sequence_(desktop, clipboard, clock, targets_, diagnostics_, std::move(stop_requested)) {}

  // At the start of a voice input, before the recorder starts: forgets the old target, then
  // remembers the window in front.
  void remember_target_at_start() {
    targets_.set_saved_target(0);
    targets_.capture_paste_target(false);
  }

  // When a recording is stopped, before the pipeline runs: the window in front now wins.
  void refresh_target() { targets_.capture_paste_target(true); }

  // Both of the above behind one flag, as the voice session calls it.
  void capture_paste_target(bool refresh) { refresh ? refresh_target() : remember_target_at_start(); }

  // Delivers the final text (see PasteSequence::paste_text). Call from a worker thread.
  Result<PasteOutcome> paste_text(std::string_view text) { return sequence_.paste_text(text); }

  PasteDiagnostics& diagnostics() { return diagnostics_; }
  PasteTargets& targets() { return targets_; }
  PasteSequence& sequence() { return sequence_; }

 private:
  PasteDiagnostics diagnostics_;
  PasteTargets targets_;
  PasteSequence sequence_;
};

}  // namespace kestrova::paste
