#pragma once
#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "platform/audio_host.hpp"

namespace kestrova::platform {

// WASAPI back end. Capture devices are the active capture endpoints in the order the system's
// endpoint collection yields them, named by their friendly names; the default device is the
// default capture endpoint of the console role. The default configuration is the endpoint's
// shared-mode mix format, and streams capture in exactly that format (shared mode, event driven),
// handing their data callback whole 10 ms blocks.
//
// The host keeps one COM thread (multithreaded apartment) for its queries, and each stream has a
// thread of its own that owns its audio client. Every query and every stream step waits at most
// about two seconds for the audio service and fails with "the audio service did not answer in
// time (...)" after that. Callers may be on any thread, in any apartment or none.
std::unique_ptr<AudioHost> make_wasapi_audio_host();

// The sample format that a wave format describes: PCM of 8 (U8), 16, 24, 32 or 64 bits (I16 ...
// I64, by the container size) or floating point of 32 or 64 bits (F32, F64), plain or
// extensible. Fails for anything else. `format` points at a WAVEFORMATEX.
Result<SampleFormat> wave_sample_format(const void* format);

}  // namespace kestrova::platform
