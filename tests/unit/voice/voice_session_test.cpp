#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "fakes/fake_voice.hpp"
#include "platform/files.hpp"

namespace kestrova::voice {
namespace {

using fakes::VoiceHarness;

TEST(VoiceSession, FreshSessionIsIdle) {
  VoiceHarness h;
  EXPECT_EQ(json::to_compact(to_json(h.session.voice_input_get_status())),
            R"({"phase":"idle","message":"待机","rawText":"","finalText":"","failureKind":null})");
  EXPECT_EQ(h.session.current_voice_phase_name(), "idle");
  EXPECT_FALSE(h.session.recording_active());
}

TEST(VoiceSession, StartIsRefusedUntilReady) {
  struct Case {
    bool key_stored;
    readiness::ApiKeyState key_state;
    bool device;
    readiness::VoiceHealthState health;
    std::string error;
  };
  const Case cases[] = {
      {false, readiness::ApiKeyState::Valid, true, readiness::VoiceHealthState::Good, "请先填写 Qwen API Key"},
      {true, readiness::ApiKeyState::Untested, true, readiness::VoiceHealthState::Good, "请先完成 API Key 检测"},
      {true, readiness::ApiKeyState::Testing, true, readiness::VoiceHealthState::Good, "请先完成 API Key 检测"},
      {true, readiness::ApiKeyState::Invalid, true, readiness::VoiceHealthState::Good, "Qwen API Key 无效，请重新填写"},
      {true, readiness::ApiKeyState::Valid, false, readiness::VoiceHealthState::Good, "没有可用麦克风"},
      {true, readiness::ApiKeyState::Valid, true, readiness::VoiceHealthState::Pending, "请测试麦克风"},
      {true, readiness::ApiKeyState::Valid, true, readiness::VoiceHealthState::Attention, "请测试麦克风"},
  };
  for (const auto& c : cases) {
    VoiceHarness h;
    if (!c.key_stored) (void)h.store.remove(settings::SECRET_SERVICE, settings::ASR_API_KEY);
    h.readiness.set_api_key_state(c.key_state);
    if (!c.device) h.device.reset();
    h.readiness.set_voice_health_state(c.health);
    auto r = h.session.toggle_voice_input();
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(h.session.voice_input_get_status(), VoiceInputStatus{});
    EXPECT_TRUE(h.statuses().empty());
    EXPECT_TRUE(h.log.entries().empty()) << c.error;  // no paste target, no recorder
  }
}

TEST(VoiceSession, MissingMicrophoneResetsTheMicrophoneCheck) {
  VoiceHarness h;
  h.device.reset();
  ASSERT_FALSE(h.session.toggle_voice_input());
  auto file = files::read_file(h.dir.path() / "Kestrova" / "voice-health.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "{\n  \"microphone_passed_at\": null,\n  \"microphone_device_name\": null\n}");
  EXPECT_EQ(h.readiness.voice_health_state(), readiness::VoiceHealthState::Attention);
  EXPECT_EQ(h.tray.state(), 3);
  EXPECT_EQ(h.tray.text(), "错误");
}

TEST(VoiceSession, CredentialStoreErrorRefusesTheStart) {
  VoiceHarness h;
  h.store.fail_next = platform::credential_error(platform::CredentialErrorKind::PlatformFailure);
  auto r = h.session.toggle_voice_input();
  ASSERT_FALSE(r);
  EXPECT_TRUE(h.log.entries().empty());
}

TEST(VoiceSession, StartThenStopRunsOneVoiceInput) {
  VoiceHarness h;
  std::vector<bool> active_changes;
  h.session.set_recording_active_listener([&](bool a) { active_changes.push_back(a); });

  auto started = h.session.toggle_voice_input();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->phase, VoicePhase::Recording);
  EXPECT_EQ(started->message, "录音中，再按一次右 Alt 结束");
  EXPECT_TRUE(h.session.recording_active());

  auto final_status = h.session.toggle_voice_input();
  ASSERT_TRUE(final_status);
  EXPECT_EQ(final_status->phase, VoicePhase::Pasted);
  EXPECT_FALSE(h.session.recording_active());
  EXPECT_EQ(active_changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(h.phases(), (std::vector<std::string>{"recording", "transcribing", "polishing", "pasted"}));
  EXPECT_EQ(h.statuses()[1].message, "正在转写语音");
  // The answers are the very records that were emitted.
  EXPECT_EQ(h.statuses().front(), *started);
  EXPECT_EQ(h.statuses().back(), *final_status);
  auto log = h.log.entries();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
            (std::vector<std::string>{"save target", "recorder start", "indicator-status recording", "refresh target",
                                      "indicator-status transcribing"}));
}

TEST(VoiceSession, FinalPhasesStartANewRecording) {
  for (auto delivery : {DeliveryOutcome::Pasted, DeliveryOutcome::Copied, DeliveryOutcome::PasteFailed}) {
    VoiceHarness h;
    h.script.delivery = delivery;
    ASSERT_TRUE(h.session.toggle_voice_input());
    ASSERT_TRUE(h.session.toggle_voice_input());
    auto again = h.session.toggle_voice_input();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->phase, VoicePhase::Recording);
  }
}

TEST(VoiceSession, ToggleWhileThePipelineRunsAnswersTheStatus) {
  VoiceHarness h;
  ASSERT_TRUE(h.session.toggle_voice_input());
  std::unique_lock hold(*h.stop_gate);  // the recorder stop waits
  auto stopping = std::async(std::launch::async, [&] { return h.session.toggle_voice_input(); });
  ASSERT_TRUE(h.log.wait_for("indicator-status transcribing"));
  const auto emitted = h.statuses().size();
  auto during = h.session.toggle_voice_input();
  ASSERT_TRUE(during);
  EXPECT_EQ(during->phase, VoicePhase::Transcribing);
  EXPECT_EQ(h.statuses().size(), emitted);
  hold.unlock();
  auto final_status = stopping.get();
  ASSERT_TRUE(final_status);
  EXPECT_EQ(final_status->phase, VoicePhase::Pasted);
}

TEST(VoiceSession, SecondPressWhileStartingNeverStartsASecondRecorder) {
  VoiceHarness h;
  std::unique_lock hold(*h.start_gate);  // the recorder start waits
  auto first = std::async(std::launch::async, [&] { return h.session.toggle_voice_input(); });
  ASSERT_TRUE(h.log.wait_for("save target"));
  auto pressed = std::async(std::launch::async, [&] { return h.session.toggle_voice_input(); });
  const bool answered = pressed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  hold.unlock();
  EXPECT_TRUE(answered);  // it did not wait for the first start
  auto second = pressed.get();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->phase, VoicePhase::Idle);
  auto started = first.get();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->phase, VoicePhase::Recording);
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder dropped"), 0);
}

TEST(VoiceSession, PressesDuringAStopRunOnePipeline) {
  VoiceHarness h;
  ASSERT_TRUE(h.session.toggle_voice_input());
  std::unique_lock hold(*h.stop_gate);
  std::vector<std::future<Result<VoiceInputStatus>>> presses;
  for (int i = 0; i < 4; ++i)
    presses.push_back(std::async(std::launch::async, [&] { return h.session.toggle_voice_input(); }));
  ASSERT_TRUE(h.log.wait_for("indicator-status transcribing"));
  // Every press but the stopping one answers while the stop is held.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto ready = [&] {
    return std::count_if(presses.begin(), presses.end(),
                         [](auto& p) { return p.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  };
  while (ready() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ready(), 3);
  hold.unlock();
  int pasted = 0;
  for (auto& p : presses) {
    auto r = p.get();
    ASSERT_TRUE(r) << r.error();  // never "录音状态异常"
    pasted += r->phase == VoicePhase::Pasted;
  }
  EXPECT_EQ(pasted, 1);
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder stop"), 1);
}

TEST(VoiceSession, RecorderStartFailureLeavesTheSessionAlone) {
  VoiceHarness h;
  h.script.start_error = "failed to open input device: busy";
  auto r = h.session.toggle_voice_input();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to open input device: busy");
  EXPECT_EQ(h.session.voice_input_get_status(), VoiceInputStatus{});
  EXPECT_FALSE(h.session.recording_active());
  EXPECT_EQ(h.log.entries(), (std::vector<std::string>{"save target", "recorder start"}));
}

// The hotkey's key-down opens the microphone; its release's start takes that recording.
TEST(VoiceSession, PreparedRecordingIsTakenByTheStart) {
  VoiceHarness h;
  h.session.prepare_voice_input();
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  h.session.on_hotkey_voice_toggle();
  EXPECT_EQ(h.session.voice_input_get_status().phase, VoicePhase::Recording);
  EXPECT_TRUE(h.session.recording_active());
  EXPECT_EQ(h.log.entries(), (std::vector<std::string>{"recorder start", "save target", "indicator-status recording"}));
  h.session.on_hotkey_voice_toggle();
  EXPECT_EQ(h.session.voice_input_get_status().phase, VoicePhase::Pasted);
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder dropped"), 0);
}

TEST(VoiceSession, ReleaseDuringThePreparedStartWaitsForIt) {
  VoiceHarness h;
  std::unique_lock hold(*h.start_gate);
  h.session.prepare_voice_input();
  auto released = std::async(std::launch::async, [&] { return h.session.toggle_voice_input(); });
  ASSERT_TRUE(h.log.wait_for("save target"));
  hold.unlock();
  auto started = released.get();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->phase, VoicePhase::Recording);
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 1);
}

// A prepared recording that no start takes is dropped, never transcribed.
TEST(VoiceSession, PreparedRecordingWithoutAStartIsDropped) {
  {
    VoiceHarness h;  // the key became invalid while the hotkey was held
    h.session.prepare_voice_input();
    ASSERT_TRUE(h.log.wait_for("recorder start"));
    h.readiness.set_api_key_state(readiness::ApiKeyState::Invalid);
    h.session.on_hotkey_voice_toggle();
    EXPECT_TRUE(h.log.wait_for("recorder dropped"));
    EXPECT_EQ(h.session.voice_input_get_status().phase, VoicePhase::Idle);
  }
  {
    VoiceHarness h;  // the release found another toggle (the page's) starting a recording
    std::unique_lock hold(*h.start_gate);
    auto page = std::async(std::launch::async, [&] { return h.session.toggle_voice_input(); });
    ASSERT_TRUE(h.log.wait_for("save target"));
    // The key goes down once the page's start is in the recorder, past looking for a prepared
    // recording: "save target" comes a moment before that.
    ASSERT_TRUE(h.start_calls.wait_for("called"));
    h.session.prepare_voice_input();
    h.session.on_hotkey_voice_toggle();
    hold.unlock();
    auto started = page.get();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->phase, VoicePhase::Recording);
    EXPECT_TRUE(h.log.wait_for("recorder dropped"));
    auto log = h.log.entries();
    EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "recorder dropped"), 1);
  }
}

// A key-down whose release never comes does not keep the microphone open; the next key-down
// opens it again.
TEST(VoiceSession, PreparedRecordingWithoutAReleaseEndsAtTheLimit) {
  VoiceHarness h;
  h.session.set_early_recording_limit(std::chrono::milliseconds(100));
  h.session.prepare_voice_input();
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  ASSERT_TRUE(h.log.wait_for("recorder dropped"));
  EXPECT_EQ(h.session.voice_input_get_status().phase, VoicePhase::Idle);
  h.log.clear();
  h.session.set_early_recording_limit(std::chrono::milliseconds(60'000));
  h.session.prepare_voice_input();
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  h.session.on_hotkey_voice_toggle();
  EXPECT_EQ(h.session.voice_input_get_status().phase, VoicePhase::Recording);
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 1) << "the release took the second one";
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder dropped"), 0);
}

// A recording taken by its start is not ended by the limit later, and the limit's wait does not
// hold the runtime up.
TEST(VoiceSession, TakenRecordingOutlivesTheLimit) {
  VoiceHarness h;
  h.session.set_early_recording_limit(std::chrono::milliseconds(200));
  h.session.prepare_voice_input();
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  h.session.on_hotkey_voice_toggle();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(h.session.recording_active());
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder dropped"), 0);

  VoiceHarness other;  // the default limit: a minute
  other.session.prepare_voice_input();
  ASSERT_TRUE(other.log.wait_for("recorder start"));
  other.session.drop_prepared_voice_input();
  const auto before = std::chrono::steady_clock::now();
  other.runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(VoiceSession, PrepareOpensNothingWhereAStartCouldNotRun) {
  struct Case {
    const char* name;
    std::function<void(VoiceHarness&)> arrange;
  };
  const Case cases[] = {
      {"key not checked", [](VoiceHarness& h) { h.readiness.set_api_key_state(readiness::ApiKeyState::Untested); }},
      {"microphone not tested", [](VoiceHarness& h) { h.readiness.set_voice_health_state(readiness::VoiceHealthState::Pending); }},
      {"already recording", [](VoiceHarness& h) { ASSERT_TRUE(h.session.toggle_voice_input()); }},
  };
  for (const auto& c : cases) {
    VoiceHarness h;
    c.arrange(h);
    h.log.clear();
    h.session.prepare_voice_input();
    h.runtime.shutdown();
    EXPECT_EQ(h.log.entries(), std::vector<std::string>{}) << c.name;
  }
}

TEST(VoiceSession, FailedPreparedStartIsRetriedByTheRelease) {
  VoiceHarness h;
  h.script.start_error = "failed to open input device: busy";
  h.session.prepare_voice_input();
  ASSERT_TRUE(h.log.wait_for("recorder start"));
  h.runtime.shutdown();
  h.script.start_error.clear();
  auto started = h.session.toggle_voice_input();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->phase, VoicePhase::Recording);
  auto log = h.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "recorder start"), 2);
}

TEST(VoiceSession, CancelWhileRecordingDropsTheRecordingAtOnce) {
  VoiceHarness h;
  ASSERT_TRUE(h.session.toggle_voice_input());
  std::unique_lock hold(*h.stop_gate);  // the capture has not ended when cancel answers
  auto r = h.session.voice_input_cancel();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase, VoicePhase::Idle);
  EXPECT_EQ(r->message, "录音已取消");
  EXPECT_FALSE(h.session.recording_active());
  EXPECT_EQ(h.statuses().back(), *r);
  hold.unlock();
  ASSERT_TRUE(h.log.wait_for("recorder stop"));
  auto log = h.log.entries();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.starts_with("transcribe"); }), 0);
  EXPECT_TRUE(h.usage.empty());
}

TEST(VoiceSession, CancelInOtherPhasesChangesNothing) {
  VoiceHarness h;
  auto idle = h.session.voice_input_cancel();
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, VoiceInputStatus{});
  ASSERT_TRUE(h.session.toggle_voice_input());
  ASSERT_TRUE(h.session.toggle_voice_input());
  const auto emitted = h.statuses().size();
  auto after = h.session.voice_input_cancel();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->phase, VoicePhase::Pasted);
  EXPECT_EQ(h.statuses().size(), emitted);
}

TEST(VoiceSession, HotkeyPathShowsRefusalsAsSetupRequired) {
  VoiceHarness h;
  h.readiness.set_api_key_state(readiness::ApiKeyState::Untested);
  h.session.spawn_voice_toggle();
  ASSERT_TRUE(h.log.wait_for("setup-required 请先完成 API Key 检测"));
  h.readiness.set_api_key_state(readiness::ApiKeyState::Valid);
  h.session.spawn_voice_toggle();
  ASSERT_TRUE(h.log.wait_for("indicator-status recording"));
  EXPECT_EQ(h.setup_required.size(), 1u);
}

TEST(VoiceSession, CompleteRecordsAPassedMicrophoneCheck) {
  VoiceHarness h;
  h.readiness.set_voice_health_state(readiness::VoiceHealthState::Pending);
  auto s = h.session.complete_voice_input(VoicePhase::Copied, "已复制", "a", "b");
  EXPECT_EQ(s.failureKind, std::nullopt);
  EXPECT_EQ(h.readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  EXPECT_TRUE(h.readiness.voice_health_valid());
  EXPECT_EQ(h.tray.state(), 2);
  EXPECT_EQ(h.tray.text(), "语音输入已就绪");

  // With the key not valid the tray stays; a paste that did not work changes no readiness.
  VoiceHarness g;
  g.readiness.set_api_key_state(readiness::ApiKeyState::Untested);
  g.session.complete_voice_input(VoicePhase::Pasted, "已粘贴", "a", "b");
  EXPECT_TRUE(g.tray.calls().empty());
  g.readiness.set_voice_health_state(readiness::VoiceHealthState::Pending);
  auto failed = g.session.complete_voice_input(VoicePhase::Failed, "粘贴失败", "a", "b");
  EXPECT_EQ(failed.failureKind, std::nullopt);
  EXPECT_EQ(g.readiness.voice_health_state(), readiness::VoiceHealthState::Pending);
}

TEST(VoiceSession, FailMarksTheMicrophoneCheckAsError) {
  VoiceHarness h;
  h.session.complete_voice_input(VoicePhase::Copied, "已复制", "a", "b");
  auto general = h.session.fail_voice_input("x", "", "", FailureKind::General);
  EXPECT_EQ(json::to_compact(to_json(general)),
            R"({"phase":"failed","message":"x","rawText":"","finalText":"","failureKind":"general"})");
  // A failure of the service leaves the microphone good: the next hotkey records as usual.
  EXPECT_EQ(h.readiness.voice_health_state(), readiness::VoiceHealthState::Good);
  EXPECT_EQ(h.tray.state(), 3);
  EXPECT_EQ(h.tray.text(), "错误");
  EXPECT_TRUE(h.readiness.voice_health_valid());  // only "silent" resets the file
  h.session.fail_voice_input("y", "", "", FailureKind::Silent);
  EXPECT_EQ(h.readiness.voice_health_state(), readiness::VoiceHealthState::Attention);
  EXPECT_FALSE(h.readiness.voice_health_valid());
}

}  // namespace
}  // namespace kestrova::voice
