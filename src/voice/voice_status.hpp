#pragma once
// The status of the one voice input that can exist at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "readiness/readiness.hpp"

namespace kestrova::voice {

enum class VoicePhase : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2, Polishing = 3, Copied = 4, Pasted = 5, Failed = 6 };
using readiness::FailureKind;

std::string_view phase_name(VoicePhase p);
std::string_view failure_kind_name(FailureKind k);

struct VoiceInputStatus {
  VoicePhase phase = VoicePhase::Idle;
  std::string message = "待机";
  std::string rawText;
  std::string finalText;
  std::optional<FailureKind> failureKind;
  bool operator==(const VoiceInputStatus&) const = default;
};

// {"phase","message","rawText","finalText","failureKind"} in this order; failureKind null when absent.
json::OrderedJson to_json(const VoiceInputStatus& s);

}  // namespace kestrova::voice
