// The real shell with a probe page: each window's page exercises the bridge and reports; the
// harness prints one JSON line per window and quits when all three have reported.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "app/application.hpp"

int main() {
  using namespace kestrova;
  std::mutex mutex;
  std::set<std::string> reported;
  app::ProgramOptions options{platform::embedded_assets(), [&](CommandTable& table, platform::Shell& shell) {
    table.add({"probe_broadcast", Runs::Main, {}, [&shell](const json::Json&) {
                 shell.emit("probe-event", json::OrderedJson("广播"));
                 return null_result();
               }});
    auto report = [&](const json::Json& a) {
      auto text = a.at("report").get<std::string>();
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
      std::lock_guard lock(mutex);
      reported.insert(json::Json::parse(text).value("view", ""));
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
