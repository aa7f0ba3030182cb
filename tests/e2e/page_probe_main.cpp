// The real program with its real page, plus one probe script that drives the settings page as a
// user would and reports what it saw through "probe_report" (printed as one line; the program
// then quits). Several files are joined into that one script in the order given.
//   kestrova_page_probe PROBE_SCRIPT...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.hpp"

int main(int argc, char** argv) {
  using namespace kestrova;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROBE_SCRIPT...\n", argv[0]);
    return 2;
  }
  std::stringstream script;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    script << in.rdbuf() << '\n';
  }
  static const std::string probe = script.str();
  static std::string index;
  static std::vector<platform::EmbeddedAsset> assets;
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  for (const auto& asset : platform::embedded_assets()) {
    if (asset.path != "/index.html") {
      assets.push_back(asset);
      continue;
    }
    index.assign(reinterpret_cast<const char*>(asset.data), asset.size);
    const auto head = index.find("</head>");
    if (head == std::string::npos) {
      std::fprintf(stderr, "the page has no </head>\n");
      return 2;
    }
    index.insert(head, "<script type=\"module\" src=\"./page_probe.js\"></script>");
    assets.push_back({asset.path, bytes(index), index.size()});
  }
  assets.push_back({"/page_probe.js", bytes(probe), probe.size()});

  app::ProgramOptions options{assets, [](CommandTable& table, platform::Shell& shell) {
                                table.add({"probe_report", Runs::Main, {{"report", ArgType::Text}},
                                           [&shell](const json::Json& a) {
                                             std::printf("%s\n", a.at("report").get<std::string>().c_str());
                                             std::fflush(stdout);
                                             shell.quit(0);
                                             return null_result();
                                           }});
                              }};
  int code = app::run(app::platform_facilities(), options);
  std::fflush(nullptr);
  std::_Exit(code);
}
