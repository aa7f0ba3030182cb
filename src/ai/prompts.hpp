#pragma once
// The polish request's system prompt and user message.
#include <string>
#include <string_view>

#include "settings/preferences.hpp"

namespace kestrova::ai {

// The preset text of a rule preset (one line of the system prompt).
std::string_view preset_text(settings::RulePreset preset);

// The fixed template with the preset's line and, for a non-blank custom rule, the user-preference
// block (built from the trimmed rule). No line feed at the end.
std::string build_polish_system_prompt(settings::RulePreset preset, std::string_view custom_rule);

// The transcript wrapped in the edit-only instruction and the <raw_transcript> tags.
std::string build_polish_user_message(std::string_view transcript);

}  // namespace kestrova::ai
