#include "indicator/indicator.hpp"

#include <gtest/gtest.h>

#include "common/command_table.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_ports.hpp"
#include "fakes/fake_window.hpp"
#include "indicator/indicator_command_rows.hpp"

namespace kestrova::indicator {
namespace {

using platform::MonitorInfo;
using Calls = std::vector<std::string>;

MonitorInfo monitor(int x, int y, int w, int h, double scale) { return {{x, y, w, h}, scale}; }

// Timers that fire only when the test says so.
struct ManualTimers {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  Indicator::RunAfter run_after() {
    return [this](std::chrono::milliseconds d, std::function<void()> f) { pending.emplace_back(d, std::move(f)); };
  }
  void fire(std::size_t i) { pending.at(i).second(); }
};

struct IndicatorTest : ::testing::Test {
  fakes::RecordingEventSink events;
  fakes::FakeClock clock;
  ManualTimers timers;
  fakes::FakeWindow window{"indicator"};
  Indicator indicator{events, clock, timers.run_after()};
  std::string phase = "idle";

  void SetUp() override {
    window.set_current_monitor(monitor(0, 0, 1920, 1040, 1.0));
    indicator.set_current_phase_name([this] { return phase; });
    ASSERT_TRUE(indicator.create_indicator_window([this] { return Result<platform::Window*>(&window); }));
    window.clear();
  }
  voice::VoiceInputStatus status(voice::VoicePhase p, std::string message = "x") {
    voice::VoiceInputStatus s;
    s.phase = p;
    s.message = std::move(message);
    return s;
  }
};

TEST(IndicatorPosition, BottomCentreOfTheWorkArea) {
  struct Case {
    MonitorInfo m;
    int x, y;
  };
  const Case cases[] = {
      {monitor(0, 0, 1920, 1040, 1.0), 865, 920},
      {monitor(0, 0, 1920, 1040, 1.5), 817, 860},   // 285 x 180, 817.5 truncated
      {monitor(300, 0, 100, 400, 1.5), 300 - 92, 220},  // narrower than the window
      {monitor(-1920, 40, 1920, 1000, 1.0), -1920 + 865, 920},
      {monitor(0, 0, 1920, 1040, 1.25), 841, 890},  // 237.5 -> 238 wide, 150 high
  };
  for (const auto& c : cases) {
    auto p = indicator_position(c.m);
    EXPECT_EQ(p.x, c.x) << c.m.work_area.x << " " << c.m.scale_factor;
    EXPECT_EQ(p.y, c.y) << c.m.work_area.x << " " << c.m.scale_factor;
  }
}

TEST_F(IndicatorTest, CreationMakesTheWindowClickThroughAndPlacesItOnce) {
  fakes::FakeWindow w;
  w.set_current_monitor(monitor(0, 0, 1920, 1040, 1.0));
  Indicator fresh{events, clock, timers.run_after()};
  int builds = 0;
  auto build = [&] {
    ++builds;
    return Result<platform::Window*>(&w);
  };
  ASSERT_TRUE(fresh.create_indicator_window(build));
  EXPECT_EQ(w.calls(), (Calls{"click_through", "position 865,920"}));
  EXPECT_FALSE(w.is_visible());
  ASSERT_TRUE(fresh.create_indicator_window(build));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(w.calls().size(), 2u);
}

TEST_F(IndicatorTest, CreationReportsTheShellError) {
  Indicator fresh{events, clock, timers.run_after()};
  auto r = fresh.create_indicator_window([] { return Result<platform::Window*>(fail("no display")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no display");
  EXPECT_EQ(fresh.window(), nullptr);
}

TEST_F(IndicatorTest, MonitorFallsBackToPrimaryThenFirstThenFails) {
  window.set_current_monitor(std::nullopt);
  window.set_primary_monitor(monitor(0, 0, 1000, 500, 1.0));
  window.set_monitors({monitor(0, 0, 2000, 1000, 1.0)});
  ASSERT_TRUE(indicator.position_indicator_window());
  window.set_primary_monitor(std::nullopt);
  ASSERT_TRUE(indicator.position_indicator_window());
  window.set_monitors({});
  auto r = indicator.position_indicator_window();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no monitor available for indicator");
  EXPECT_EQ(window.calls(), (Calls{"position 405,380", "position 905,880"}));
}

TEST(IndicatorWithoutWindow, EverythingIsQuiet) {
  fakes::RecordingEventSink events;
  fakes::FakeClock clock;
  ManualTimers timers;
  Indicator indicator{events, clock, timers.run_after()};
  auto r = indicator.position_indicator_window();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "indicator window is missing");
  indicator.update_indicator_window("recording");
  indicator.hide_indicator_window();
  voice::VoiceInputStatus s;
  s.phase = voice::VoicePhase::Failed;
  indicator.emit_voice_status(s);
  EXPECT_EQ(events.payloads("indicator-status").size(), 1u);
  ASSERT_EQ(timers.pending.size(), 1u);
  timers.fire(0);  // the hide finds no window
}

TEST_F(IndicatorTest, EachPhaseHasItsWindowAction) {
  const Calls shown_click_through = {"position 865,920", "on_top", "click_through", "show_inactive"};
  const std::pair<std::string, Calls> cases[] = {
      {"idle", {"hide"}},
      {"recording", {"position 865,920", "on_top", "take_clicks", "show_inactive"}},
      {"transcribing", shown_click_through},
      {"polishing", shown_click_through},
      {"copied", shown_click_through},
      {"pasted", shown_click_through},
      {"failed", shown_click_through},
      {"Recording", {}},
      {"", {}},
  };
  for (const auto& [name, expected] : cases) {
    window.clear();
    indicator.update_indicator_window(name);
    EXPECT_EQ(window.calls(), expected) << name;
  }
}

TEST_F(IndicatorTest, EveryStepIsTriedWithoutAMonitor) {
  window.set_current_monitor(std::nullopt);
  indicator.update_indicator_window("polishing");
  EXPECT_EQ(window.calls(), (Calls{"on_top", "click_through", "show_inactive"}));
}

TEST_F(IndicatorTest, StatusReachesThePageBeforeTheWindowChanges) {
  struct OrderSink final : EventSink {
    fakes::FakeWindow* w;
    std::vector<std::size_t> window_calls_at_emit;
    json::OrderedJson last;
    void emit(std::string_view, const json::OrderedJson& p) override {
      window_calls_at_emit.push_back(w->calls().size());
      last = p;
    }
  } sink;
  sink.w = &window;
  Indicator ind{sink, clock, timers.run_after()};
  ASSERT_TRUE(ind.create_indicator_window([this] { return Result<platform::Window*>(&window); }));
  window.clear();
  auto s = status(voice::VoicePhase::Recording, "录音中");
  ind.emit_voice_status(s);
  EXPECT_EQ(sink.window_calls_at_emit, (std::vector<std::size_t>{0}));
  EXPECT_EQ(sink.last, voice::to_json(s));
  EXPECT_TRUE(window.is_visible());
  EXPECT_TRUE(timers.pending.empty());
}

TEST_F(IndicatorTest, OnlyFinalPhasesStartTheAutoHide) {
  for (auto p : {voice::VoicePhase::Idle, voice::VoicePhase::Recording, voice::VoicePhase::Transcribing,
                 voice::VoicePhase::Polishing})
    indicator.emit_voice_status(status(p));
  EXPECT_TRUE(timers.pending.empty());
  for (auto p : {voice::VoicePhase::Copied, voice::VoicePhase::Pasted, voice::VoicePhase::Failed})
    indicator.emit_voice_status(status(p));
  ASSERT_EQ(timers.pending.size(), 3u);
  for (const auto& [delay, task] : timers.pending) EXPECT_EQ(delay, std::chrono::milliseconds(1000));
}

TEST_F(IndicatorTest, AutoHideHidesWhenThePhaseIsUnchanged) {
  phase = "pasted";
  indicator.emit_voice_status(status(voice::VoicePhase::Pasted));
  window.clear();
  timers.fire(0);
  EXPECT_EQ(window.calls(), (Calls{"hide"}));
  EXPECT_FALSE(window.is_visible());
}

TEST_F(IndicatorTest, RecordingAfterPastedKeepsTheWindowTakingClicks) {
  indicator.emit_voice_status(status(voice::VoicePhase::Pasted));
  phase = "recording";
  indicator.emit_voice_status(status(voice::VoicePhase::Recording));
  window.clear();
  timers.fire(0);
  EXPECT_TRUE(window.calls().empty());
  EXPECT_TRUE(window.is_visible());
  EXPECT_FALSE(window.ignores_cursor());
}

TEST_F(IndicatorTest, AnEarlierTimerHidesALaterInputEndingInTheSamePhase) {
  phase = "failed";
  indicator.emit_voice_status(status(voice::VoicePhase::Failed, "first"));
  indicator.emit_voice_status(status(voice::VoicePhase::Recording));
  indicator.emit_voice_status(status(voice::VoicePhase::Failed, "second"));
  window.clear();
  timers.fire(0);  // the first input's timer
  EXPECT_EQ(window.calls(), (Calls{"hide"}));
}

TEST_F(IndicatorTest, PreviewPlaysTwoStepsAndHides) {
  phase = "recording";  // a real recording goes on meanwhile
  const auto before = clock.monotonic_now();
  EXPECT_EQ(indicator.preview_indicator(), json::OrderedJson(nullptr));
  EXPECT_EQ(clock.monotonic_now() - before, std::chrono::milliseconds(2400));
  const auto payloads = events.payloads("indicator-status");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(), R"({"phase":"recording","message":"录音中"})");
  EXPECT_EQ(payloads[1].dump(), R"({"phase":"copied","message":"已复制"})");
  EXPECT_EQ(window.calls().back(), "hide");
  EXPECT_FALSE(window.is_visible());
  ASSERT_EQ(timers.pending.size(), 1u);
  timers.fire(0);  // compares "copied" with the real "recording": nothing
  const auto calls = window.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide"), 1);
}

TEST_F(IndicatorTest, PreviewIsATaskCommand) {
  CommandTable table;
  add_indicator_commands(table, indicator);
  const auto* row = table.find("preview_indicator");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->runs, Runs::Task);
  EXPECT_TRUE(row->args.empty());
  auto r = row->body(json::Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
}

}  // namespace
}  // namespace kestrova::indicator
