#include "voice/voice_status.hpp"

#include <array>

namespace kestrova::voice {

std::string_view phase_name(VoicePhase p) {
  static constexpr std::array<std::string_view, 7> names = {"idle",   "recording", "transcribing", "polishing",
                                                            "copied", "pasted",    "failed"};
  return names[static_cast<std::size_t>(p)];
}

std::string_view failure_kind_name(FailureKind k) {
  static constexpr std::array<std::string_view, 3> names = {"silent", "api_key", "general"};
  return names[static_cast<std::size_t>(k)];
}

json::OrderedJson to_json(const VoiceInputStatus& s) {
  json::OrderedJson o = json::OrderedJson::object();
  o["phase"] = std::string(phase_name(s.phase));
  o["message"] = s.message;
  o["rawText"] = s.rawText;
  o["finalText"] = s.finalText;
  o["failureKind"] = s.failureKind ? json::OrderedJson(std::string(failure_kind_name(*s.failureKind))) : json::OrderedJson(nullptr);
  return o;
}

}  // namespace kestrova::voice
