#include "settings/settings_command_rows.hpp"

namespace kestrova::settings {

namespace {
std::string text_arg(const json::Json& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

void add_settings_commands(CommandTable& t, SettingsCommands& s, ApiKeys& k, readiness::Readiness& r) {
  using A = ArgType;
  // The key commands wait on the credential store, which waits for the user while the keyring
  // asks to be unlocked: never on the main thread, and one at a time so they keep their order.
  t.add({"get_ai_settings", Runs::Main, {}, [&s](const json::Json&) -> Result<json::OrderedJson> {
           return to_json(s.get_ai_settings());
         }});
  t.add({"set_ai_settings", Runs::Main, {{"settings", A::Record, &ai_settings_record().spec()}},
         [&s](const json::Json& a) {
           return map_result(s.set_ai_settings(ai_settings_record().from(a.at("settings"))),
                             [](const AiSettings& v) { return to_json(v); });
         }});
  t.add({"get_audio_preferences", Runs::Main, {}, [&s](const json::Json&) -> Result<json::OrderedJson> {
           return to_json(s.get_audio_preferences());
         }});
  t.add({"set_audio_preferences", Runs::Main, {{"preferences", A::Record, &audio_preferences_record().spec()}},
         [&s](const json::Json& a) {
           return map_result(s.set_audio_preferences(audio_preferences_record().from(a.at("preferences"))),
                             [](const AudioPreferences& v) { return to_json(v); });
         }});
  t.add({"get_startup_hidden_panel", Runs::Main, {}, [&s](const json::Json&) -> Result<json::OrderedJson> {
           return json::OrderedJson(s.get_startup_hidden_panel());
         }});
  t.add({"set_startup_hidden_panel", Runs::Main, {{"enabled", A::Boolean}}, [&s](const json::Json& a) {
           return map_result(s.set_startup_hidden_panel(a.at("enabled").get<bool>()),
                             [](bool v) { return json::OrderedJson(v); });
         }});
  t.add({"set_secret", Runs::Serial, {{"name", A::Text}, {"value", A::Text}}, [&k](const json::Json& a) {
           return status_result(k.set_secret(text_arg(a, "name"), text_arg(a, "value")));
         }});
  t.add({"clear_secret", Runs::Serial, {{"name", A::Text}},
         [&k](const json::Json& a) { return status_result(k.clear_secret(text_arg(a, "name"))); }});
  t.add({"get_secret_status", Runs::Serial, {{"name", A::Text}}, [&k](const json::Json& a) {
           return map_result(k.get_secret_status(text_arg(a, "name")),
                             [](const SecretStatus& v) { return to_json(v); });
         }});
  t.add({"get_secret_value_for_edit", Runs::Serial, {{"name", A::Text}}, [&k](const json::Json& a) {
           return map_result(k.get_secret_value_for_edit(text_arg(a, "name")),
                             [](const std::string& v) { return json::OrderedJson(v); });
         }});
  t.add({"sync_voice_health_status", Runs::Main, {{"status", A::Text}}, [&r](const json::Json& a) {
           r.sync_voice_health_status(text_arg(a, "status"));
           return null_result();
         }});
  t.add({"report_microphone_test_result", Runs::Main, {{"heard", A::Boolean}},
         [&r](const json::Json& a) -> Result<json::OrderedJson> {
           return json::OrderedJson(r.report_microphone_test_result(a.at("heard").get<bool>()));
         }});
}

}  // namespace kestrova::settings
