// The real shell with a probe page: each window's page exercises the bridge and reports; the
// harness prints one JSON line per window and quits when all three have reported.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "app/application.hpp"

// With --quit-during-preview the settings page starts the indicator preview and quits through the
// tray menu's command while it runs; "probe_mark" prints the wall time of the quit request.
// With --locked-keyring the settings page asks for the key's status and, until that answers,
// times other calls one after the other (the keyring's unlock prompt is open meanwhile).
int main(int argc, char** argv) {
  using namespace kestrova;
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool quit_during_preview = mode == "--quit-during-preview";
  const bool locked_keyring = mode == "--locked-keyring";
  std::mutex mutex;
  std::set<std::string> reported, listening;
  app::ProgramOptions options{platform::embedded_assets(), [&](CommandTable& table, platform::Shell& shell) {
    table.add({"probe_mode", Runs::Main, {}, [=](const json::Json&) -> Result<json::OrderedJson> {
                 return json::OrderedJson(quit_during_preview ? "quit-during-preview"
                                          : locked_keyring    ? "locked-keyring"
                                                              : "bridge");
               }});
    table.add({"probe_mark", Runs::Main, {{"events", ArgType::Text}}, [](const json::Json& a) {
                 auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
                 for (FILE* f : {stdout, stderr}) {
                   std::fprintf(f, "quit requested at %lld after %s\n", static_cast<long long>(ms),
                                a.at("events").get<std::string>().c_str());
                   std::fflush(f);
                 }
                 return null_result();
               }});
    table.add({"probe_broadcast", Runs::Main, {}, [&shell](const json::Json&) {
                 json::OrderedJson status = {{"phase", "pasted"}, {"message", "已粘贴"}, {"rawText", "广播"},
                                             {"finalText", "广播"}, {"failureKind", nullptr}};
                 shell.emit("indicator-status", status);
                 shell.emit("usage-stats-updated", nullptr);
                 shell.emit("probe-event", json::OrderedJson("无人收听"));
                 return null_result();
               }});
    // The later pages load only after the settings page's first message: the settings page
    // broadcasts once both say they listen, so what they lack was never sent to them.
    table.add({"probe_listening", Runs::Main, {}, [&](const json::Json&) -> Result<json::OrderedJson> {
                 std::lock_guard lock(mutex);
                 return json::OrderedJson(static_cast<int>(listening.size()));
               }});
    auto report = [&](const json::Json& a) {
      auto text = a.at("report").get<std::string>();
      auto fields = json::Json::parse(text);
      std::lock_guard lock(mutex);
      if (fields.value("listening", false)) {
        listening.insert(fields.value("view", ""));
        return null_result();
      }
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
      reported.insert(fields.value("view", ""));
      if (reported.size() == 3) shell.quit(0);
      return null_result();
    };
    // The indicator and tray-menu pages may call only their own few commands, so their reports
    // travel under one of those names (this table replaces the real rows).
    for (const char* name : {"probe_report", "voice_input_get_status", "hide_tray_menu_window"})
      table.add({name, Runs::Main, {{"report", ArgType::Text}}, report});
  }};
  int code = app::run(app::platform_facilities(), options);
  std::fflush(nullptr);
  std::_Exit(code);
}
