#include <gtest/gtest.h>

#include <set>

#include "fakes/fake_environment.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/files.hpp"
#include "voice/hotkey.hpp"

namespace kestrova::voice {
namespace {

TEST(NormalizeHotkey, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {" Right-Alt ", "right_alt"},
      {"right alt", "right_alt"},
      {"RIGHT-ALT", "right_alt"},
      {"Alt_Right", "right_alt"},
      {"ralt", "right_alt"},
      {"\u3000RightAlt\u3000", "right_alt"},
      {"Ctrl + Shift + KeyA", "ctrl+shift+a"},
      {"shift+control+KeyA", "shift+ctrl+a"},
      {"control+KeyA", "ctrl+a"},
      {"Control-Alt-Digit5", "ctrl+alt+5"},
      {"super+ArrowUp", "meta+up"},
      {"Cmd+Option+Space", "meta+alt+space"},
      {"command+arrowleft+ArrowDown+arrowright", "meta+left+down+right"},
      {"ctrl++a", "ctrl+a"},
      {"shift+F8", "shift+f8"},
      {"ctrl+keyab+key", "ctrl+keyab+key"},
      {"+", ""},
      {"-", ""},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_hotkey(in), out) << in;
}

TEST(SameHotkey, ComparesTheKeysAsASet) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"shift+control+KeyA", "ctrl+shift+a", true},
      {"control+shift+KeyA", "ctrl+shift+a", true},
      {"shift+control+KeyB", "ctrl+shift+a", false},
      {"control+KeyA", "ctrl+shift+a", false},
      {"control+alt+Digit5", "ctrl+alt+5", true},
      {"super+ArrowUp", "meta+up", true},
      {"shift+F8", "shift+f8", true},
      {"control+Space", "ctrl+space", true},
      {"control+Comma", "ctrl+,", true},
      {"control+Period", "ctrl+.", true},
      {"control+Slash", "ctrl+/", true},
      {"alt+BracketLeft", "alt+[", true},
      {"alt+Semicolon", "alt+;", true},
      {"alt+Quote", "alt+'", true},
      {"alt+Backquote", "alt+`", true},
      {"alt+Backslash", "alt+\\", true},
      {"alt+Equal", "alt+=", true},
      {"control+Comma", "ctrl+comma", true},
      {"ctrl+,", "ctrl+comma", true},
      {"shift+control+Equal", "ctrl+shift+=", true},
      {"alt+Equal", "alt+equal", true},
      {"control+NumpadAdd", "ctrl+plus", true},
      {"control+Comma", "ctrl+.", false},
      {"control+Comma", "ctrl+shift+,", false},
      {"ctrl+\xc3\xb6", "ctrl+\xc3\xb6", false},
      {"right_alt", "Right-Alt", true},
      {"right_alt", "alt", false},
      {"", "", false},
  };
  for (const auto& [a, b, same] : cases) {
    EXPECT_EQ(same_hotkey(a, b), same) << a << " vs " << b;
    EXPECT_EQ(same_hotkey(b, a), same) << b << " vs " << a;
  }
}

// Remembers registrations; refuses the texts in `taken`.
struct FakeShortcuts {
  std::set<std::string> registered;
  std::set<std::string> taken;
  std::vector<std::string> calls;
  ShortcutFacility facility() {
    return {[this](std::string_view t) -> Status {
              calls.push_back("register " + std::string(t));
              if (t.empty() || taken.contains(std::string(t)) || registered.contains(std::string(t)))
                return fail("HotKey already registered");
              registered.insert(std::string(t));
              return {};
            },
            [this](std::string_view t) {
              calls.push_back("unregister " + std::string(t));
              registered.erase(std::string(t));
            }};
  }
};

struct HotkeyHarness {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  FakeShortcuts shortcuts;
  Hotkeys hotkeys{env, shortcuts.facility()};
  HotkeyHarness() { env.set("LOCALAPPDATA", dir.path().string()); }
  std::filesystem::path file() const { return dir.path() / "Kestrova" / "hotkey.json"; }
  void write(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(files::write_file_atomic(file(), text));
  }
};

TEST(Hotkeys, LoadsTheFileOrRightAlt) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"hotkey": "Ctrl+Shift+KeyB", "other": 1})", "ctrl+shift+b"},
      {R"({"hotkey": 5})", "right_alt"},
      {R"({})", "right_alt"},
      {R"({"hotkey": " - "})", "right_alt"},
      {R"({"hotkey": "a", "hotkey": "b"})", "right_alt"},
      {"{\"hotkey\": \"\xff\"}", "right_alt"},
      {"not json", "right_alt"},
      {std::string("{\"hotkey\": \"ctrl+a\"}\0x", 22), "right_alt"},
      {R"({"hotkey": "ctrl+a", "since": 1e400})", "ctrl+a"},
  };
  for (const auto& [text, expected] : cases) {
    HotkeyHarness h;
    h.write(text);
    EXPECT_EQ(h.hotkeys.load_hotkey(), expected) << text;
    EXPECT_EQ(*h.hotkeys.get_hotkey(), expected) << text;
  }
  HotkeyHarness missing;
  EXPECT_EQ(*missing.hotkeys.get_hotkey(), "right_alt");
  fakes::FakeEnvironment no_folder;
  Hotkeys nowhere(no_folder, {});
  EXPECT_EQ(nowhere.hotkey_path(), std::nullopt);
  EXPECT_EQ(*nowhere.get_hotkey(), "right_alt");
  EXPECT_EQ(nowhere.save_hotkey_config("ctrl+a").error(), "hotkey config directory is unavailable");
}

TEST(Hotkeys, SavedFilesLoadAndSaveToTheSameBytes) {
  const std::string saved[] = {
      "{\n  \"hotkey\": \"ctrl+shift+b\"\n}",
      "{\n  \"hotkey\": \"right_alt\"\n}",
      "{\n  \"hotkey\": \"alt+\\\"+\\\\+é\"\n}",
  };
  for (const auto& bytes : saved) {
    HotkeyHarness h;
    h.write(bytes);
    ASSERT_TRUE(h.hotkeys.save_hotkey_config(h.hotkeys.load_hotkey()));
    EXPECT_EQ(*files::read_file(h.file()), bytes);
  }
  // A broken file reads as "right_alt" and reading leaves it as it was.
  for (const std::string bytes : {"{\"hotkey\": null}", "{\"hotkey\": \"ctrl+a\",}", "[\"ctrl+a\"]"}) {
    HotkeyHarness h;
    h.write(bytes);
    EXPECT_EQ(*h.hotkeys.get_hotkey(), "right_alt") << bytes;
    EXPECT_EQ(*files::read_file(h.file()), bytes);
  }
}

TEST(Hotkeys, SetSwapsTheRegistrationAndStoresTheFile) {
  HotkeyHarness h;
  std::vector<std::string> told;
  h.hotkeys.set_change_listener([&](const std::string& k) { told.push_back(k); });
  EXPECT_EQ(*h.hotkeys.set_hotkey("Ctrl+KeyA"), "ctrl+a");
  EXPECT_EQ(h.shortcuts.registered, (std::set<std::string>{"ctrl+a"}));
  EXPECT_EQ(*files::read_file(h.file()), "{\n  \"hotkey\": \"ctrl+a\"\n}");
  EXPECT_EQ(*h.hotkeys.set_hotkey("Right Alt"), "right_alt");
  EXPECT_TRUE(h.shortcuts.registered.empty());
  EXPECT_EQ(*h.hotkeys.get_hotkey(), "right_alt");
  EXPECT_EQ(told, (std::vector<std::string>{"ctrl+a", "right_alt"}));
}

TEST(Hotkeys, SetWithTheCurrentValueOnlyRewritesTheFile) {
  HotkeyHarness h;
  ASSERT_TRUE(h.hotkeys.set_hotkey("ctrl+a"));
  std::filesystem::remove(h.file());
  h.shortcuts.calls.clear();
  EXPECT_EQ(*h.hotkeys.set_hotkey("Control+KeyA"), "ctrl+a");
  EXPECT_TRUE(h.shortcuts.calls.empty());
  EXPECT_TRUE(std::filesystem::exists(h.file()));
}

TEST(Hotkeys, FailedSetChangesNothing) {
  HotkeyHarness h;
  ASSERT_TRUE(h.hotkeys.set_hotkey("ctrl+a"));
  const auto before = *files::read_file(h.file());

  EXPECT_EQ(h.hotkeys.set_hotkey(" + ").error(), "hotkey cannot be empty");
  h.shortcuts.taken.insert("ctrl+b");
  EXPECT_EQ(h.hotkeys.set_hotkey("ctrl+b").error(), "failed to register hotkey: HotKey already registered");
  EXPECT_EQ(*h.hotkeys.get_hotkey(), "ctrl+a");
  EXPECT_EQ(h.shortcuts.registered, (std::set<std::string>{"ctrl+a"}));
  EXPECT_EQ(*files::read_file(h.file()), before);

  // A file that cannot be written: the new registration is undone, the old one restored.
  std::filesystem::remove(h.file());
  std::filesystem::create_directory(h.file());
  auto r = h.hotkeys.set_hotkey("ctrl+c");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to save hotkey config: ")) << r.error();
  EXPECT_EQ(h.shortcuts.registered, (std::set<std::string>{"ctrl+a"}));
  EXPECT_EQ(*h.hotkeys.get_hotkey(), "ctrl+a");
}

TEST(Hotkeys, ConflictTest) {
  HotkeyHarness h;
  ASSERT_TRUE(h.hotkeys.set_hotkey("ctrl+shift+a"));
  h.shortcuts.taken.insert("ctrl+b");
  h.shortcuts.calls.clear();
  EXPECT_FALSE(h.hotkeys.test_hotkey_conflict("Right-Alt"));
  EXPECT_FALSE(h.hotkeys.test_hotkey_conflict("shift+ctrl+a"));  // ours
  EXPECT_TRUE(h.shortcuts.calls.empty());
  EXPECT_TRUE(h.hotkeys.test_hotkey_conflict("ctrl+b"));
  EXPECT_TRUE(h.hotkeys.test_hotkey_conflict("-"));
  EXPECT_FALSE(h.hotkeys.test_hotkey_conflict("ctrl+d"));
  EXPECT_EQ(h.shortcuts.registered, (std::set<std::string>{"ctrl+shift+a"}));
}

TEST(Hotkeys, RegisterSavedHotkey) {
  HotkeyHarness h;
  EXPECT_TRUE(h.hotkeys.register_saved_hotkey());
  EXPECT_TRUE(h.shortcuts.calls.empty());

  HotkeyHarness g;
  g.write(R"({"hotkey": "ctrl+b"})");
  g.shortcuts.taken.insert("ctrl+b");
  EXPECT_EQ(g.hotkeys.register_saved_hotkey().error(), "failed to register saved hotkey: HotKey already registered");
  g.shortcuts.taken.clear();
  EXPECT_TRUE(g.hotkeys.register_saved_hotkey());
  EXPECT_EQ(g.shortcuts.registered, (std::set<std::string>{"ctrl+b"}));
}

}  // namespace
}  // namespace kestrova::voice
