#include <gtest/gtest.h>

#include "fakes/fake_voice.hpp"
#include "voice/hotkey_capture.hpp"

namespace kestrova::voice {
namespace {

using platform::KeyAction;
using platform::HookKeyEvent;
using platform::KeyVerdict;
constexpr KeyVerdict S = KeyVerdict::Swallow;
constexpr KeyVerdict P = KeyVerdict::Pass;
constexpr KeyAction D = KeyAction::Down;
constexpr KeyAction U = KeyAction::Up;
constexpr KeyAction O = KeyAction::Other;

struct Step {
  HookKeyEvent event;
  KeyVerdict verdict;
};

HookKeyEvent key(std::uint32_t vk, KeyAction a, bool injected = false, bool extended = false) {
  return HookKeyEvent{vk, a, injected, extended};
}

struct CaptureHarness : fakes::VoiceHarness {
  Hotkeys hotkeys{env, {[](std::string_view) -> Status { return {}; }, [](std::string_view) {}}};
  HotkeyCapture capture{hotkeys, session};

  // Toggles seen once every task has run: refused starts and stops.
  long toggles() {
    runtime.shutdown();
    auto log = this->log.entries();
    return std::count_if(log.begin(), log.end(), [](const std::string& e) {
      return e.starts_with("setup-required") || e == "refresh target";
    });
  }
};

// The hotkey changes while Right Alt is held: the microphone its key-down opened closes, and the
// later release, no longer the hotkey's, starts nothing.
TEST(KeyboardHookProc, HotkeyChangedWhileHeldDropsTheEarlyRecording) {
  CaptureHarness h;
  EXPECT_EQ(h.capture.keyboard_hook_proc(key(platform::VK_RMENU_KEY, D)), S);
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  ASSERT_TRUE(h.hotkeys.set_hotkey("ctrl+k"));
  EXPECT_TRUE(h.log.wait_for("recorder dropped"));
  ASSERT_TRUE(h.hotkeys.set_hotkey("right_alt"));
  EXPECT_EQ(h.capture.keyboard_hook_proc(key(platform::VK_RMENU_KEY, U)), S);
  EXPECT_EQ(h.toggles(), 0);
  EXPECT_EQ(h.session.voice_input_get_status().phase, VoicePhase::Idle);
}

TEST(KeyboardHookProc, Table) {
  const auto ralt = platform::VK_RMENU_KEY;
  const auto esc = platform::VK_ESCAPE_KEY;
  const auto menu = platform::VK_MENU_KEY;
  struct Case {
    std::string name;
    std::string hotkey;
    bool recording;
    std::vector<Step> steps;
    long toggles;
    VoicePhase phase_after;
  };
  const Case cases[] = {
      {"right alt press and release", "right_alt", false, {{key(ralt, D), S}, {key(ralt, U), S}}, 1, VoicePhase::Idle},
      {"held right alt toggles once", "right_alt", false,
       {{key(ralt, D), S}, {key(ralt, D), S}, {key(ralt, D), S}, {key(ralt, U), S}}, 1, VoicePhase::Idle},
      {"menu with the extended flag", "right_alt", false,
       {{key(menu, D, false, true), S}, {key(menu, U, false, true), S}}, 1, VoicePhase::Idle},
      {"left alt passes", "right_alt", false, {{key(menu, D), P}, {key(menu, U), P}, {key(0xA4, D), P}}, 0,
       VoicePhase::Idle},
      {"injected right alt passes", "right_alt", false, {{key(ralt, D, true), P}, {key(ralt, U, true), P}}, 0,
       VoicePhase::Idle},
      {"release without press", "right_alt", false, {{key(ralt, U), S}}, 0, VoicePhase::Idle},
      {"release while recording stops", "right_alt", true, {{key(ralt, U), S}}, 1, VoicePhase::Pasted},
      {"other message passes", "right_alt", false, {{key(ralt, O), P}}, 0, VoicePhase::Idle},
      {"another hotkey lets right alt through", "ctrl+a", false, {{key(ralt, D), P}, {key(ralt, U), P}}, 0,
       VoicePhase::Idle},
      {"escape while idle passes", "right_alt", false, {{key(esc, D), P}, {key(esc, U), P}}, 0, VoicePhase::Idle},
      {"escape while recording cancels", "ctrl+a", true, {{key(esc, D), S}, {key(esc, U), S}, {key(esc, O), P}}, 0,
       VoicePhase::Idle},
      {"injected escape passes", "right_alt", true, {{key(esc, D, true), P}, {key(esc, U, true), P}}, 0,
       VoicePhase::Recording},
      {"other keys pass", "right_alt", true, {{key(0x41, D), P}, {key(0x41, U), P}}, 0, VoicePhase::Recording},
  };
  for (const auto& c : cases) {
    CaptureHarness h;
    ASSERT_TRUE(h.hotkeys.set_hotkey(c.hotkey));
    if (c.recording) ASSERT_TRUE(h.session.toggle_voice_input());
    h.log.clear();
    h.readiness.set_api_key_state(readiness::ApiKeyState::Untested);  // a start is refused and shows up as setup-required
    for (const auto& step : c.steps) EXPECT_EQ(h.capture.keyboard_hook_proc(step.event), step.verdict) << c.name;
    EXPECT_EQ(h.toggles(), c.toggles) << c.name;
    auto status = h.session.voice_input_get_status();
    EXPECT_EQ(status.phase, c.phase_after) << c.name;
    if (c.name == "escape while recording cancels") EXPECT_EQ(status.message, "录音已取消");
  }
}

// The microphone opens at the first Right Alt key-down, so speech begun while the key is held is
// kept; repeats of the key-down open nothing more, and the release's start takes that recording.
TEST(HotkeyCapture, RightAltDownOpensTheMicrophoneForTheRelease) {
  CaptureHarness h;
  const auto ralt = platform::VK_RMENU_KEY;
  EXPECT_EQ(h.capture.keyboard_hook_proc(key(ralt, D)), S);
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  EXPECT_EQ(h.capture.keyboard_hook_proc(key(ralt, D)), S);
  EXPECT_EQ(h.capture.keyboard_hook_proc(key(ralt, U)), S);
  ASSERT_TRUE(h.log.wait_for("indicator-status recording"));
  EXPECT_EQ(h.log.entries(), (std::vector<std::string>{"recorder start", "save target", "indicator-status recording"}));
}

TEST(HotkeyShortcut, ReleasedShortcutTogglesWhenItIsOurs) {
  const std::tuple<std::string, std::string, long> cases[] = {
      {"ctrl+shift+a", "shift+control+KeyA", 1},
      {"ctrl+shift+a", "shift+control+KeyB", 0},
      {"ctrl+shift+a", "control+KeyA", 0},
      {"right_alt", "alt+KeyA", 0},
  };
  for (const auto& [hotkey, released, toggles] : cases) {
    CaptureHarness h;
    ASSERT_TRUE(h.hotkeys.set_hotkey(hotkey));
    h.readiness.set_api_key_state(readiness::ApiKeyState::Untested);
    h.capture.handle_hotkey_shortcut(released);
    EXPECT_EQ(h.toggles(), toggles) << released;
  }
}

TEST(HotkeyShortcut, PressedShortcutOpensTheMicrophoneWhenItIsOurs) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"ctrl+shift+a", "shift+control+KeyA", true},
      {"ctrl+shift+a", "shift+control+KeyB", false},
      {"right_alt", "alt+KeyA", false},
  };
  for (const auto& [hotkey, pressed, opens] : cases) {
    CaptureHarness h;
    ASSERT_TRUE(h.hotkeys.set_hotkey(hotkey));
    h.capture.handle_hotkey_shortcut_pressed(pressed);
    if (opens) ASSERT_TRUE(h.log.wait_for("recorder start"));
    h.capture.handle_hotkey_shortcut(pressed);  // its release starts with that recording
    h.runtime.shutdown();
    auto log = h.log.entries();
    EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), opens ? 1 : 0) << pressed;
    EXPECT_EQ(h.session.recording_active(), opens) << pressed;
  }
}

// Records what the hook back end is asked to grab.
struct FakeHook final : platform::KeyboardHook {
  platform::KeyHookProc proc;
  std::vector<std::string> wants;
  Status install(platform::KeyHookProc p, platform::RunOnMain) override {
    proc = std::move(p);
    return {};
  }
  void want_right_alt(bool w) override { wants.push_back(std::string("right_alt ") + (w ? "on" : "off")); }
  void want_escape(bool w) override { wants.push_back(std::string("escape ") + (w ? "on" : "off")); }
};

TEST(HotkeyCapture, KeepsTheHookGrabsInStep) {
  CaptureHarness h;
  FakeHook hook;
  h.capture.install_keyboard_hook(hook, {});
  ASSERT_TRUE(hook.proc);
  EXPECT_EQ(hook.wants, (std::vector<std::string>{"right_alt on", "escape off"}));
  hook.wants.clear();
  ASSERT_TRUE(h.hotkeys.set_hotkey("ctrl+a"));
  ASSERT_TRUE(h.session.toggle_voice_input());
  ASSERT_TRUE(h.session.voice_input_cancel());
  ASSERT_TRUE(h.hotkeys.set_hotkey("right_alt"));
  EXPECT_EQ(hook.wants, (std::vector<std::string>{"right_alt off", "escape on", "escape off", "right_alt on"}));
  EXPECT_EQ(hook.proc(key(platform::VK_RMENU_KEY, D)), S);
}

}  // namespace
}  // namespace kestrova::voice
