#pragma once
#include <memory>

#include "platform/audio_host.hpp"

namespace kestrova::platform {

// PulseAudio back end (also PipeWire's pulse server). Capture devices are the server's sources
// without the monitors of sinks, in the server's order; names are their descriptions; the default
// configuration is the source's own rate and channels with F32 samples. The host keeps one
// connection to the server, with one event thread, for its queries and its streams; a connection
// the server dropped is replaced at the next call, while a stream keeps the one it began on. It
// never starts a server and gives up on an unresponsive one after about two seconds. Stream
// callbacks run on that event thread; the data callback gets one whole block per 10 ms of
// captured audio (capture_block_frames), a hole in the stream as silence of its length, and the
// last, shorter block when the stream is released (then on the releasing thread).
std::unique_ptr<AudioHost> make_pulse_audio_host();

}  // namespace kestrova::platform
