// RegisterHotKey shortcuts driven by keys injected into the input stream.
#include "platform/shortcut_text.hpp"
#include "platform/windows/win32_global_shortcuts.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/windows/win32_desktop.hpp"

using namespace kestrova;
using platform::KeyEvent;
using platform::ShortcutState;

namespace {

struct Reports {
  std::mutex mutex;
  std::vector<std::pair<std::string, ShortcutState>> seen;
  std::vector<DWORD> threads;
  platform::ShortcutHandler handler() {
    return [this](const std::string& canonical, ShortcutState state) {
      std::lock_guard lock(mutex);
      seen.emplace_back(canonical, state);
      threads.push_back(GetCurrentThreadId());
    };
  }
  std::vector<std::pair<std::string, ShortcutState>> wait_for(std::size_t n, int ms = 2000) {
    for (int i = 0; i < ms / 10; ++i) {
      {
        std::lock_guard lock(mutex);
        if (seen.size() >= n) break;
      }
      Sleep(10);
    }
    std::lock_guard lock(mutex);
    return seen;
  }
};

void send(std::initializer_list<KeyEvent> keys) {
  auto injector = platform::make_win32_desktop()->open_key_injector();
  ASSERT_TRUE(injector);
  ASSERT_TRUE((*injector)->send(std::vector<KeyEvent>(keys)));
}

}  // namespace

// The portable key table against <windows.h>'s own constants.
TEST(Win32GlobalShortcuts, KeyPartsMapToVirtualKeys) {
  const std::pair<const char*, unsigned> cases[] = {
      {"k", 'K'},           {"5", '5'},          {"f1", VK_F1},       {"f24", VK_F24},     {"space", VK_SPACE},
      {"comma", VK_OEM_COMMA}, {"period", VK_OEM_PERIOD}, {"minus", VK_OEM_MINUS}, {"equal", VK_OEM_PLUS},
      {"backquote", VK_OEM_3}, {"bracketright", VK_OEM_6}, {"up", VK_UP}, {"pagedown", VK_NEXT},
      {",", VK_OEM_COMMA},  {".", VK_OEM_PERIOD}, {"=", VK_OEM_PLUS}, {"/", VK_OEM_2},     {";", VK_OEM_1},
      {"'", VK_OEM_7},      {"`", VK_OEM_3},     {"[", VK_OEM_4},     {"]", VK_OEM_6},     {"\\", VK_OEM_5},
      {"plus", VK_ADD},     {"*", VK_MULTIPLY},  {"numpad0", VK_NUMPAD0}, {"enter", VK_RETURN}, {"delete", VK_DELETE},
      {"f0", 0},            {"f25", 0},          {"kk", 0},           {"", 0},
  };
  for (const auto& [key, vk] : cases) {
    auto parsed = platform::parse_shortcut(key);
    EXPECT_EQ(parsed ? parsed->virtual_key : 0u, vk) << key;
  }
}

// Held down with the system's key repeat, then let go: one press and one release, on the
// facility's own thread, in the canonical text.
TEST(Win32GlobalShortcuts, AHeldShortcutReportsOnePressAndOneRelease) {
  auto shortcuts = platform::make_win32_global_shortcuts();
  Reports reports;
  shortcuts->set_handler(reports.handler());
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+shift+k"));
  EXPECT_TRUE(shortcuts->is_registered("shift+ctrl+k"));

  send({{VK_CONTROL, true}, {VK_SHIFT, true}, {'K', true}});
  auto seen = reports.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("shift+control+KeyK"), ShortcutState::Pressed));
  send({{'K', true}, {'K', true}});  // repeats
  Sleep(150);
  EXPECT_EQ(reports.wait_for(2, 100).size(), 1u) << "released while still held";
  // The modifiers go up first; the release comes with the key's.
  send({{VK_SHIFT, false}, {VK_CONTROL, false}});
  Sleep(150);
  EXPECT_EQ(reports.wait_for(2, 100).size(), 1u);
  send({{'K', false}});
  seen = reports.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::make_pair(std::string("shift+control+KeyK"), ShortcutState::Released));
  std::lock_guard lock(reports.mutex);
  EXPECT_NE(reports.threads[0], GetCurrentThreadId());
  EXPECT_EQ(reports.threads[0], reports.threads[1]);
}

TEST(Win32GlobalShortcuts, PunctuationKeysAndTheirCanonicalNames) {
  auto shortcuts = platform::make_win32_global_shortcuts();
  Reports reports;
  shortcuts->set_handler(reports.handler());
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+comma"));
  ASSERT_TRUE(shortcuts->register_shortcut("ctrl+alt+bracketleft"));
  send({{VK_CONTROL, true}, {VK_OEM_COMMA, true}, {VK_OEM_COMMA, false}, {VK_CONTROL, false}});
  auto seen = reports.wait_for(2);
  send({{VK_CONTROL, true}, {VK_MENU, true}, {VK_OEM_4, true}, {VK_OEM_4, false}, {VK_MENU, false}, {VK_CONTROL, false}});
  seen = reports.wait_for(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("control+Comma"), ShortcutState::Pressed));
  EXPECT_EQ(seen[1], std::make_pair(std::string("control+Comma"), ShortcutState::Released));
  EXPECT_EQ(seen[2], std::make_pair(std::string("control+alt+BracketLeft"), ShortcutState::Pressed));
  EXPECT_EQ(seen[3], std::make_pair(std::string("control+alt+BracketLeft"), ShortcutState::Released));
}

TEST(Win32GlobalShortcuts, RefusalsAndUnregistering) {
  auto shortcuts = platform::make_win32_global_shortcuts();
  Reports reports;
  shortcuts->set_handler(reports.handler());
  for (const char* bad : {"", "ctrl+", "ctrl+shift", "ctrl+kk", "ctrl+a+b"}) {
    auto r = shortcuts->register_shortcut(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("invalid shortcut: ", 0), 0u) << r.error();
  }
  ASSERT_TRUE(shortcuts->register_shortcut("alt+f8"));
  auto twice = shortcuts->register_shortcut("alt+f8");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "shortcut alt+f8 is already registered");

  // Another holder of the combination (another thread counts as another program).
  auto other = platform::make_win32_global_shortcuts();
  auto taken = other->register_shortcut("alt+f8");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "shortcut alt+f8 is already taken by another program");

  ASSERT_TRUE(shortcuts->unregister_shortcut("alt+f8"));
  EXPECT_FALSE(shortcuts->is_registered("alt+f8"));
  auto missing = shortcuts->unregister_shortcut("alt+f8");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "shortcut alt+f8 is not registered");
  // Free again for anyone; and a removed shortcut reports nothing.
  ASSERT_TRUE(other->register_shortcut("alt+f8"));
  send({{VK_MENU, true}, {VK_F8, true}, {VK_F8, false}, {VK_MENU, false}});
  Sleep(300);
  EXPECT_TRUE(reports.wait_for(1, 50).empty());

  ASSERT_TRUE(shortcuts->register_shortcut("meta+space"));
  ASSERT_TRUE(shortcuts->register_shortcut("shift+5"));
  shortcuts->unregister_all();
  EXPECT_FALSE(shortcuts->is_registered("meta+space"));
  EXPECT_FALSE(shortcuts->is_registered("shift+5"));
}
