#include "voice/voice_status.hpp"

#include <array>

#include "common/record.hpp"

namespace kestrova::voice {

namespace {
constexpr std::array<std::string_view, 7> PHASE_NAMES = {"idle",   "recording", "transcribing", "polishing",
                                                         "copied", "pasted",    "failed"};
constexpr std::array<std::string_view, 3> FAILURE_KIND_NAMES = {"silent", "api_key", "general"};
}  // namespace

std::string_view phase_name(VoicePhase p) { return PHASE_NAMES[static_cast<std::size_t>(p)]; }

std::string_view failure_kind_name(FailureKind k) { return FAILURE_KIND_NAMES[static_cast<std::size_t>(k)]; }

json::OrderedJson to_json(const VoiceInputStatus& status) {
  using json::field;
  using S = VoiceInputStatus;
  static const json::Record<VoiceInputStatus> record{"VoiceInputStatus",
                                                     {
                                                         field("phase", &S::phase, PHASE_NAMES),
                                                         field("message", &S::message),
                                                         field("rawText", &S::rawText),
                                                         field("finalText", &S::finalText),
                                                         field("failureKind", &S::failureKind, FAILURE_KIND_NAMES),
                                                     }};
  return record.to_json(status);
}

}  // namespace kestrova::voice
