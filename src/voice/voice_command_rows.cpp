#include "voice/voice_command_rows.hpp"

namespace kestrova::voice {

namespace {
Result<json::OrderedJson> status_result(const Result<VoiceInputStatus>& r) {
  return map_result(r, [](const VoiceInputStatus& s) { return to_json(s); });
}
Result<json::OrderedJson> text_result(const Result<std::string>& r) {
  return map_result(r, [](const std::string& s) { return json::OrderedJson(s); });
}
std::string value_arg(const json::Json& args) { return args.at("value").get<std::string>(); }
}  // namespace

void add_voice_commands(CommandTable& t, VoiceSession& session, Hotkeys& hotkeys) {
  using A = ArgType;
  t.add({"voice_input_toggle", Runs::Task, {},
         [&session](const json::Json&) { return status_result(session.toggle_voice_input()); }});
  t.add({"voice_input_cancel", Runs::Main, {},
         [&session](const json::Json&) { return status_result(session.voice_input_cancel()); }});
  t.add({"voice_input_get_status", Runs::Main, {}, [&session](const json::Json&) -> Result<json::OrderedJson> {
           return to_json(session.voice_input_get_status());
         }});
  t.add({"get_hotkey", Runs::Main, {}, [&hotkeys](const json::Json&) { return text_result(hotkeys.get_hotkey()); }});
  t.add({"set_hotkey", Runs::Main, {{"value", A::Text}},
         [&hotkeys](const json::Json& a) { return text_result(hotkeys.set_hotkey(value_arg(a))); }});
  t.add({"test_hotkey_conflict", Runs::Main, {{"value", A::Text}},
         [&hotkeys](const json::Json& a) -> Result<json::OrderedJson> {
           return json::OrderedJson(hotkeys.test_hotkey_conflict(value_arg(a)));
         }});
}

}  // namespace kestrova::voice
