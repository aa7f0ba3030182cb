// The link opener with the program's own environment settings in place: the desktop's default
// handler for https (a script registered in a fresh XDG configuration) is started with the
// address and with the user's environment, not the variables set for our own processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/gio_opener.hpp"
#include "platform/linux/web_engine_environment.hpp"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string wait_for_file(const fs::path& p, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(p)) {
      std::ifstream in(p);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

TEST(GioOpener, TheBrowserGetsTheUsersEnvironmentNotOurs) {
  char pattern[] = "/tmp/kestrova-opener.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path out = root / "handler.out";
  // Set before GIO reads its folders (it keeps them for the process).
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  write(root / "handler.sh",
        "#!/bin/sh\nenv > '" + out.string() + ".part'\necho \"url=$1\" >> '" + out.string() + ".part'\nmv '" +
            out.string() + ".part' '" + out.string() + "'\n");
  fs::permissions(root / "handler.sh", fs::perms::owner_all);
  write(root / "data/applications/kestrova-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (root / "handler.sh").string() +
            " %u\nMimeType=x-scheme-handler/https;\n");
  write(root / "config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=kestrova-test-browser.desktop\n");

  // One variable the user chose (kept for everyone), the others set by the program.
  unsetenv("GDK_GL");
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  setenv("JSC_useJIT", "true", 1);
  platform::prepare_web_engine_environment();
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("JSC_useJIT"), "true");
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);

  auto opener = platform::make_gio_opener();
  ASSERT_TRUE(opener->open_url("https://example.invalid/page?q=1")) << "no handler started";
  const std::string env = wait_for_file(out, 20s);
  ASSERT_FALSE(env.empty()) << "the handler did not run";
  EXPECT_NE(env.find("url=https://example.invalid/page?q=1\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nJSC_useJIT=true\n"), std::string::npos) << env;
  for (const char* ours : {"GDK_GL=", "WEBKIT_DISABLE_DMABUF_RENDERER=", "__EGL_VENDOR_LIBRARY_FILENAMES="})
    EXPECT_EQ(env.find(std::string("\n") + ours), std::string::npos) << ours << " reached the browser";
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrova
