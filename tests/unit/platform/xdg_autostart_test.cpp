#include "platform/linux/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_environment.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/files.hpp"

namespace kestrova::platform {
namespace {

TEST(DesktopEntryExec, QuotesAndEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/kestrova", "/usr/bin/kestrova"},
      {"/opt/My Apps/kestrova", "\"/opt/My Apps/kestrova\""},
      {"/opt/100%/kestrova", "/opt/100%%/kestrova"},
      {"/opt/a$b/k", "\"/opt/a\\\\$b/k\""},
      {"/opt/a\"b/k", "\"/opt/a\\\\\"b/k\""},
      {"/opt/a\\b/k", "\"/opt/a\\\\\\\\b/k\""},
      {"/opt/x;y/k", "\"/opt/x;y/k\""},
  };
  for (auto [path, exec] : cases) EXPECT_EQ(desktop_entry_exec(path), exec) << path;
}

TEST(XdgAutostart, WritesAndRemovesTheEntry) {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.set("HOME", (dir.path() / "home").string());
  auto autostart = make_xdg_autostart(env, "/opt/Kes trova/kestrova");
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), true);
  auto text = files::read_file(dir.path() / "config/autostart/kestrova.desktop");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec=\"/opt/Kes trova/kestrova\"\n"), std::string::npos) << *text;
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n"));
  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable());  // nothing to remove is fine
}

TEST(XdgAutostart, FallsBackToHomeConfig) {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  env.set("HOME", dir.path().string());
  ASSERT_TRUE(make_xdg_autostart(env, "/usr/bin/kestrova")->enable());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".config/autostart/kestrova.desktop"));

  fakes::FakeEnvironment none;
  auto r = make_xdg_autostart(none, "/usr/bin/kestrova")->enable();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::platform
