#pragma once
#include "common/command_table.hpp"
#include "voice/hotkey.hpp"
#include "voice/voice_session.hpp"

namespace kestrova::voice {

// Rows of the voice-input and hotkey commands.
void add_voice_commands(CommandTable& table, VoiceSession& session, Hotkeys& hotkeys);

}  // namespace kestrova::voice
