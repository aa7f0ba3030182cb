#pragma once
#include <memory>

#include "platform/audio_host.hpp"

namespace kestrova::platform {

// PulseAudio back end (also PipeWire's pulse server). Capture devices are the server's sources
// without the monitors of sinks, in the server's order; names are their descriptions; the default
// configuration is the source's own rate and channels with F32 samples. Each call and each stream
// opens its own connection, never starts a server, and gives up on an unresponsive one after
// about two seconds. Stream callbacks run on the stream's own event thread.
std::unique_ptr<AudioHost> make_pulse_audio_host();

}  // namespace kestrova::platform
