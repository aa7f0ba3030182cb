#include "paste/paste_sequence.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_desktop.hpp"
#include "paste/text_delivery.hpp"

namespace kestrova::paste {
namespace {

using fakes::FakeDesktop;
using platform::VK_CONTROL_KEY;
using platform::VK_MENU_KEY;
using platform::VK_V_KEY;
using Strings = std::vector<std::string>;

constexpr platform::WindowHandle TARGET = 10, OWN = 20, SHELL = 30;
constexpr const char* TEXT = "你好，世界。";

// One desktop with a target window, our own window and the desktop shell.
struct Rig {
  fakes::FakeClock clock;
  FakeDesktop desktop{&clock};
  fakes::FakeClipboard clipboard;
  // The program quits once this much time has been slept (never when negative).
  std::int64_t quit_after_ms = -1;
  TextDelivery delivery{desktop, clipboard, clock,
                        [this] { return quit_after_ms >= 0 && clock.slept_ms() >= quit_after_ms; }};

  Rig() {
    desktop.add_window(TARGET, {.pid = 300, .class_name = "Notepad", .title = "abc"});
    desktop.add_window(OWN, {.pid = FakeDesktop::OWN_PID, .class_name = "kestrova", .title = "Kestrova"});
    desktop.add_window(SHELL, {.pid = 302, .class_name = "Progman", .title = "", .shell = true});
    clipboard.set_content("old content");
    // The target was in front at the start; our own window is in front when the text is ready.
    desktop.set_foreground_window(TARGET);
    delivery.remember_target_at_start();
    desktop.set_foreground_window(OWN);
  }

  // "event: reason" of every record after the start's save.
  Strings steps() {
    Strings out;
    auto all = delivery_snapshot();
    for (std::size_t i = 1; i < all.size(); ++i) out.push_back(all[i].event + ": " + all[i].reason);
    return out;
  }
  std::vector<PasteDiagnosticEvent> delivery_snapshot() { return delivery.diagnostics().snapshot_paste_diagnostics(); }
  // Runs `act` at the validity check of the target that ends the refresh step (its second
  // desktop-shell query; the first comes from the clipboard record).
  void at_check_after_refresh(std::function<void()> act) {
    desktop.on_query = [act, n = std::make_shared<int>(0)](std::string_view q, platform::WindowHandle w) {
      if (q == "shell" && w == TARGET && ++*n == 2) act();
    };
  }
  // Key events as "Ctrl down@100".
  Strings keys() const {
    Strings out;
    for (const auto& e : desktop.key_events()) {
      std::string name = e.virtual_key == VK_CONTROL_KEY         ? "Ctrl"
                         : e.virtual_key == VK_V_KEY              ? "V"
                         : e.virtual_key == platform::VK_SHIFT_KEY  ? "Shift"
                         : e.virtual_key == platform::VK_INSERT_KEY ? "Insert"
                                                                    : "?";
      out.push_back(name + (e.down ? " down@" : " up@") + std::to_string(e.at_ms));
    }
    return out;
  }
};

struct PasteTest : ::testing::Test, Rig {};

TEST_F(PasteTest, FullPathFocusesWaitsAndSendsCtrlV) {
  auto r = delivery.paste_text(TEXT);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, PasteOutcome::Pasted);
  EXPECT_EQ(clipboard.content(), TEXT);
  EXPECT_EQ(desktop.focus_requests(), std::vector<platform::WindowHandle>{TARGET});
  EXPECT_EQ(desktop.allowed_processes(), std::vector<std::uint32_t>{300});  // the target's process only
  // 30 ms after the focus, no modifier held, 30 + 40 ms, Ctrl, 20 ms, V, 10 ms, Ctrl up.
  EXPECT_EQ(keys(), (Strings{"Ctrl down@100", "V down@120", "V up@120", "Ctrl up@130"}));
  EXPECT_EQ(clock.slept_ms(), 130);
  EXPECT_FALSE(delivery.sequence().pasting());

  auto all = delivery_snapshot();
  ASSERT_EQ(all.size(), 6u);
  Strings full;
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto& e = all[i];
    full.push_back(e.event + "|" + e.targetSource + "|" + e.targetKind + "|" + e.pasteStrategy + "|" +
                   (e.success ? "true" : "false") + "|" + e.reason);
  }
  EXPECT_EQ(full, (Strings{
                      "write-clipboard|none|external-window|clipboard-only|true|clipboard-written",
                      "refresh-target|recording-end-foreground|own-window|hvtool-voice-target|true|keep-existing-target",
                      "focus-target|saved-target|external-window|hvtool-voice-target|true|focus-succeeded",
                      "send-shortcut|saved-target|external-window|hvtool-voice-target|true|shortcut-sent",
                      "outcome|saved-target|external-window|hvtool-voice-target|true|pasted",
                  }));
  EXPECT_EQ(all.back().windowTitleHash, "sha256:ba7816bf8f01");
}

TEST_F(PasteTest, EveryEndingOfTheSequence) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    Result<PasteOutcome> result;
    Strings steps;
    bool focus_requested;
  };
  const Case cases[] = {
      {"clipboard write fails", [](Rig& t) { t.clipboard.fail_with("no owner"); },
       fail("failed to write clipboard: no owner"), {"write-clipboard: clipboard-write-failed"}, false},
      {"no target after the refresh", [](Rig& t) { t.delivery.targets().set_saved_target(0); },
       PasteOutcome::Copied, {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "outcome: no-target"},
       false},
      {"desktop in front", [](Rig& t) { t.desktop.set_foreground_window(SHELL); }, PasteOutcome::Copied,
       {"write-clipboard: clipboard-written", "refresh-target: target-cleared", "outcome: no-target"}, false},
      {"target closed before the text was ready", [](Rig& t) { t.desktop.remove_window(TARGET); },
       PasteOutcome::Copied, {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "outcome: no-target"},
       false},
      {"target vanishes between refresh and focus",
       [](Rig& t) { t.at_check_after_refresh([&t] { t.desktop.remove_window(TARGET); }); },
       PasteOutcome::PasteFailed,
       {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "focus-target: target-invalid",
        "outcome: paste-failed"},
       false},
      {"target taken away between refresh and focus",
       [](Rig& t) { t.at_check_after_refresh([&t] { t.delivery.targets().set_saved_target(0); }); },
       PasteOutcome::PasteFailed,
       {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "focus-target: no-target",
        "outcome: paste-failed"},
       false},
      {"foreground change refused", [](Rig& t) { t.desktop.refuse_focus(true); }, PasteOutcome::PasteFailed,
       {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "focus-target: focus-failed",
        "outcome: paste-failed"},
       true},
      {"no key synthesiser", [](Rig& t) { t.desktop.fail_injector_open(true); }, PasteOutcome::PasteFailed,
       {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "focus-target: focus-succeeded",
        "send-shortcut: shortcut-failed", "outcome: paste-failed"},
       true},
      {"target minimised while the text was recognised, nothing in front",
       [](Rig& t) {
         t.desktop.set_minimized(TARGET, true);
         t.desktop.set_foreground_window(0);
       },
       PasteOutcome::Copied, {"write-clipboard: clipboard-written", "refresh-target: no-target", "outcome: no-target"},
       false},
      {"target minimised while the text was recognised, our window in front",
       [](Rig& t) { t.desktop.set_minimized(TARGET, true); }, PasteOutcome::Copied,
       {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "outcome: no-target"}, false},
      {"a minimised window in front", [](Rig& t) {
         t.desktop.set_minimized(TARGET, true);
         t.desktop.set_foreground_window(TARGET);
       },
       PasteOutcome::Copied, {"write-clipboard: clipboard-written", "refresh-target: target-cleared", "outcome: no-target"},
       false},
      {"no primary selection for Shift+Insert",
       [](Rig& t) {
         t.desktop.add_window(TARGET, {.pid = 300, .paste_keys = platform::PasteKeys::ShiftInsert});
         t.clipboard.fail_primary_with("no owner");
       },
       PasteOutcome::PasteFailed,
       {"write-clipboard: clipboard-written", "refresh-target: keep-existing-target", "focus-target: focus-succeeded",
        "send-shortcut: shortcut-failed", "outcome: paste-failed"},
       true},
      {"another program in front when the text is ready",
       [](Rig& t) {
         t.desktop.add_window(11, {.pid = 301});
         t.desktop.set_foreground_window(11);
       },
       PasteOutcome::Pasted,
       {"write-clipboard: clipboard-written", "refresh-target: target-saved", "focus-target: focus-succeeded",
        "send-shortcut: shortcut-sent", "outcome: pasted"},
       true},
  };
  for (const auto& c : cases) {
    Rig t;
    c.arrange(t);
    auto r = t.delivery.paste_text(TEXT);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(t.steps(), c.steps) << c.name;
    EXPECT_EQ(!t.desktop.focus_requests().empty(), c.focus_requested) << c.name;
    EXPECT_FALSE(t.delivery.sequence().pasting()) << c.name;
    EXPECT_EQ(t.clipboard.content(), r ? TEXT : "old content") << c.name;
    if (*r != PasteOutcome::Pasted) EXPECT_TRUE(t.desktop.key_events().empty()) << c.name;
  }
}

TEST_F(PasteTest, SendsThePasteKeysOfTheTarget) {
  struct Case {
    platform::PasteKeys keys;
    Strings sent;
    std::string primary;
  };
  const Case cases[] = {
      {platform::PasteKeys::CtrlV, {"Ctrl down@100", "V down@120", "V up@120", "Ctrl up@130"}, ""},
      {platform::PasteKeys::CtrlShiftV,
       {"Ctrl down@100", "Shift down@100", "V down@120", "V up@120", "Shift up@130", "Ctrl up@130"}, ""},
      // Shift+Insert pastes the primary selection: it holds the text too.
      {platform::PasteKeys::ShiftInsert, {"Shift down@100", "Insert down@120", "Insert up@120", "Shift up@130"}, TEXT},
  };
  for (const auto& c : cases) {
    Rig t;
    t.desktop.add_window(TARGET, {.pid = 300, .class_name = "XTerm", .paste_keys = c.keys});
    ASSERT_EQ(t.delivery.paste_text(TEXT), PasteOutcome::Pasted);
    EXPECT_EQ(t.keys(), c.sent);
    EXPECT_EQ(t.clipboard.content(), TEXT);
    EXPECT_EQ(t.clipboard.primary(), c.primary);
    // The diagnostics keep naming the window's class.
    EXPECT_EQ(t.delivery_snapshot().back().className, "XTerm");
  }
}

TEST_F(PasteTest, VanishedTargetIsRecordedAsInvalid) {
  at_check_after_refresh([this] { desktop.remove_window(TARGET); });
  ASSERT_EQ(delivery.paste_text(TEXT), PasteOutcome::PasteFailed);
  auto focus = delivery_snapshot()[3];
  EXPECT_EQ(focus.targetKind, "invalid");
  EXPECT_EQ(focus.pasteStrategy, "clipboard-only");
  EXPECT_EQ(focus.className, std::nullopt);
}

TEST_F(PasteTest, HeldModifierDelaysCtrlVUntilItGoesUp) {
  desktop.hold_key(VK_MENU_KEY, 120);  // Right Alt still down after the stop
  ASSERT_EQ(delivery.paste_text(TEXT), PasteOutcome::Pasted);
  EXPECT_EQ(keys().front(), "Ctrl down@190");  // released at 120, then 30 + 40 ms
}

TEST_F(PasteTest, ModifierWaitIsBounded) {
  for (auto vk : {VK_MENU_KEY, VK_CONTROL_KEY}) {
    Rig t;
    t.desktop.hold_key(vk, 1'000'000);
    ASSERT_EQ(t.delivery.paste_text(TEXT), PasteOutcome::Pasted);
    // Polls from 30 ms; leaves at the first poll more than 500 ms later (540), then 70 ms.
    EXPECT_EQ(t.keys().front(), "Ctrl down@610") << vk;
    EXPECT_EQ(t.clock.slept_ms(), 640) << vk;
  }
}

TEST_F(PasteTest, SynthesiserFailureNeverLeavesCtrlDown) {
  struct Case {
    int failing_send;  // 1 Ctrl press, 2 V click, 3 Ctrl release
    Strings keys;
  };
  const Case cases[] = {
      {1, {"Ctrl up@100"}},
      {2, {"Ctrl down@100", "V up@120", "Ctrl up@120"}},
      {3, {"Ctrl down@100", "V down@120", "V up@120", "Ctrl up@130"}},
  };
  for (const auto& c : cases) {
    Rig t;
    t.desktop.fail_key_send_at(c.failing_send);
    ASSERT_EQ(t.delivery.paste_text(TEXT), PasteOutcome::PasteFailed) << c.failing_send;
    EXPECT_EQ(t.keys(), c.keys) << c.failing_send;
    EXPECT_EQ(t.steps()[3], "send-shortcut: shortcut-failed");
  }
}

TEST_F(PasteTest, QuitBreaksOffBeforeTheKeysAndNeverLeavesCtrlDown) {
  struct Case {
    std::int64_t quit_after_ms;
    PasteOutcome outcome;
    Strings keys;
  };
  const Case cases[] = {
      {10, PasteOutcome::PasteFailed, {}},                                   // during the focus wait
      {60, PasteOutcome::PasteFailed, {}},                                   // during the settling waits
      {110, PasteOutcome::PasteFailed, {"Ctrl down@100", "Ctrl up@120"}},    // after Ctrl went down
      {125, PasteOutcome::Pasted, {"Ctrl down@100", "V down@120", "V up@120", "Ctrl up@130"}},  // V was out
  };
  for (const auto& c : cases) {
    Rig t;
    t.quit_after_ms = c.quit_after_ms;
    ASSERT_EQ(t.delivery.paste_text(TEXT), c.outcome) << c.quit_after_ms;
    EXPECT_EQ(t.keys(), c.keys) << c.quit_after_ms;
    EXPECT_FALSE(t.delivery.sequence().pasting());
  }
}

TEST_F(PasteTest, OverlappingCallReturnsCopiedAtOnce) {
  Result<PasteOutcome> second = fail("not run");
  bool pasting_during = false;
  clipboard.on_write = [&] {
    clipboard.on_write = nullptr;
    second = delivery.paste_text("second");
    pasting_during = delivery.sequence().pasting();
  };
  auto first = delivery.paste_text(TEXT);
  EXPECT_EQ(second, PasteOutcome::Copied);
  EXPECT_TRUE(pasting_during);  // the second call left the flag alone
  EXPECT_EQ(first, PasteOutcome::Pasted);
  EXPECT_EQ(clipboard.writes(), 1);
  EXPECT_EQ(clipboard.content(), TEXT);
  EXPECT_FALSE(delivery.sequence().pasting());
  auto records = delivery_snapshot();
  EXPECT_EQ(records[1].event + ": " + records[1].reason, "outcome: already-pasting");
  EXPECT_EQ(records[1].targetSource, "none");
  EXPECT_EQ(records[1].pasteStrategy, "clipboard-only");
  EXPECT_TRUE(records[1].success);
  EXPECT_EQ(steps().back(), "outcome: pasted");
}

TEST_F(PasteTest, FlagIsClearedWhenTheCallUnwinds) {
  clipboard.on_write = [] { throw std::runtime_error("clipboard crashed"); };
  EXPECT_THROW((void)delivery.paste_text(TEXT), std::runtime_error);
  clipboard.on_write = nullptr;
  EXPECT_FALSE(delivery.sequence().pasting());
  EXPECT_EQ(delivery.paste_text(TEXT), PasteOutcome::Pasted);
}

TEST_F(PasteTest, StartForgetsTheOldTargetEvenWhenNothingIsInFront) {
  desktop.set_foreground_window(0);
  delivery.targets().set_saved_target(TARGET);
  delivery.remember_target_at_start();
  EXPECT_EQ(delivery.targets().saved_target(), 0u);
  EXPECT_EQ(delivery.paste_text(TEXT), PasteOutcome::Copied);
}

}  // namespace
}  // namespace kestrova::paste
