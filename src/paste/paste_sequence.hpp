#pragma once
// Delivery of a final text: clipboard first, then refocusing the target and its paste keys.
#include <atomic>
#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "paste/paste_diagnostics.hpp"
#include "paste/paste_target.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"

namespace kestrova::paste {

enum class PasteOutcome {
  Pasted = 0,       // the target was focused and its paste keys were sent
  Copied = 1,       // the text is on the clipboard only (no usable target, or another paste ran)
  PasteFailed = 2,  // the text is on the clipboard, but focusing or the keys failed
};

class PasteSequence {
 public:
  // `stop_requested` (may be empty) is asked at every wait: once it answers true, the paste ends
  // as failed before its keys go out, and a modifier already pressed is let up.
  PasteSequence(platform::Desktop& desktop, platform::Clipboard& clipboard, const platform::Clock& clock,
                PasteTargets& targets, PasteDiagnostics& diagnostics, std::function<bool()> stop_requested = {})
      : desktop_(desktop),
        clipboard_(clipboard),
        clock_(clock),
        targets_(targets),
        diagnostics_(diagnostics),
        stop_requested_(std::move(stop_requested)) {}

  // Puts the text on the clipboard, refreshes the target, focuses it and sends its paste keys
  // (Ctrl+V, or a terminal's; Shift+Insert with the text as the primary selection too). The only
  // error is "failed to write clipboard: " and the cause. Blocks the calling thread for its fixed
  // waits (up to about 0.64 s); an overlapping call answers Copied at once without touching the
  // clipboard.
  Result<PasteOutcome> paste_text(std::string_view text);

  bool pasting() const { return pasting_.load(); }

 private:
  // The target's paste keys: its modifiers, 20 ms, the key, 10 ms, the modifiers up.
  bool send_paste_keys(platform::PasteKeys keys, std::string_view text);
  // Waits, then answers whether the paste may go on.
  bool wait(std::chrono::milliseconds duration) const;
  platform::WindowHandle current_target() const { return targets_.saved_target(); }

  platform::Desktop& desktop_;
  platform::Clipboard& clipboard_;
  const platform::Clock& clock_;
  PasteTargets& targets_;
  PasteDiagnostics& diagnostics_;
  std::function<bool()> stop_requested_;
  std::atomic<bool> pasting_{false};
};

}  // namespace kestrova::paste
