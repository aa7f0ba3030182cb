#pragma once
// What the voice session needs to show a change of the voice-input status.
#include "voice/voice_status.hpp"

namespace kestrova::indicator {

class VoiceStatusPublisher {
 public:
  virtual ~VoiceStatusPublisher() = default;
  // Sends "indicator-status" with the whole status to every window, then shows, moves or hides
  // the indicator for the status's phase; a final phase hides it a second later unless the phase
  // has changed by then. Any thread. May wait for the main thread: store the status and release
  // every lock before calling. Failures are ignored.
  virtual void emit_voice_status(const voice::VoiceInputStatus& status) = 0;
};

}  // namespace kestrova::indicator
