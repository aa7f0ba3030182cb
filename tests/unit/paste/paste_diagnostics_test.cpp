#include "paste/paste_diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_environment.hpp"
#include "fakes/temp_dir.hpp"
#include "paste/paste_command_rows.hpp"
#include "platform/files.hpp"

namespace kestrova::paste {
namespace {

using fakes::FakeDesktop;

TEST(HashWindowTitle, TrimsAndHashes) {
  struct Case {
    const char* title;
    std::optional<std::string> hash;
  };
  const Case cases[] = {
      {"abc", "sha256:ba7816bf8f01"},
      {"  abc \t", "sha256:ba7816bf8f01"},
      {"\u3000abc\u00a0", "sha256:ba7816bf8f01"},
      {"", std::nullopt},
      {" \t\u3000 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_window_title(c.title), c.hash) << c.title;
  EXPECT_EQ(hash_window_title("你好").value().size(), 19u);
}

struct DiagnosticsTest : ::testing::Test {
  fakes::FakeClock clock{1'767'225'600};
  FakeDesktop desktop{&clock};
  PasteDiagnostics diagnostics{desktop, clock};

  PasteDiagnosticEvent only() {
    auto all = diagnostics.snapshot_paste_diagnostics();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? PasteDiagnosticEvent{} : all.back();
  }
};

TEST_F(DiagnosticsTest, RecordDerivesKindTitleAndClassFromTheWindow) {
  desktop.add_window(1, {.pid = 300, .class_name = "Notepad", .title = " abc ", .shell = false});
  desktop.add_window(2, {.pid = FakeDesktop::OWN_PID, .class_name = "kestrova", .title = "Kestrova"});
  desktop.add_window(3, {.pid = 400, .class_name = "Progman", .title = "   ", .shell = true});
  desktop.add_window(4, {.pid = 0, .class_name = "", .title = std::nullopt});
  struct Case {
    platform::WindowHandle window;
    const char* kind;
    std::optional<std::string> hash;
    std::optional<std::string> class_name;
  };
  const Case cases[] = {
      {0, "missing", std::nullopt, std::nullopt},
      {99, "invalid", std::nullopt, std::nullopt},  // handle of a window that no longer exists
      {1, "external-window", "sha256:ba7816bf8f01", "Notepad"},
      {2, "own-window", hash_window_title("Kestrova"), "kestrova"},
      {3, "desktop-shell", std::nullopt, "Progman"},
      {4, "external-window", std::nullopt, std::nullopt},  // unreadable pid counts as another program
  };
  for (const auto& c : cases) {
    diagnostics.record_paste_event("focus-target", "saved-target", c.window, "hvtool-voice-target", false,
                                   "target-invalid");
    auto e = diagnostics.snapshot_paste_diagnostics().back();
    EXPECT_EQ(e.targetKind, c.kind) << c.window;
    EXPECT_EQ(e.windowTitleHash, c.hash) << c.window;
    EXPECT_EQ(e.className, c.class_name) << c.window;
    EXPECT_EQ(e.processName, std::nullopt);
    EXPECT_EQ(e.phase, "paste");
  }
}

TEST_F(DiagnosticsTest, JsonHasTheKeysInOrder) {
  desktop.add_window(1, {.pid = 300, .class_name = " Notepad ", .title = "abc"});
  diagnostics.record_paste_event("save-target", "initial-foreground", 1, "hvtool-voice-target", true, "target-saved");
  EXPECT_EQ(json::to_compact(to_json(only())),
            R"({"timestampMs":1767225600000,"phase":"paste","event":"save-target","targetSource":"initial-foreground",)"
            R"("targetKind":"external-window","windowTitleHash":"sha256:ba7816bf8f01","processName":null,)"
            R"("className":" Notepad ","pasteStrategy":"hvtool-voice-target","success":true,"reason":"target-saved"})");
}

TEST_F(DiagnosticsTest, TimestampIsStampedOnlyWhenZero) {
  clock.advance(std::chrono::milliseconds(789));
  diagnostics.push_paste_diagnostic({.timestampMs = 0});
  diagnostics.push_paste_diagnostic({.timestampMs = 42});
  clock.set_unix_seconds(-5);
  diagnostics.push_paste_diagnostic({.timestampMs = 0});
  auto all = diagnostics.snapshot_paste_diagnostics();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].timestampMs, 1'767'225'600'789u);
  EXPECT_EQ(all[1].timestampMs, 42u);
  EXPECT_EQ(all[2].timestampMs, 0u);
}

TEST_F(DiagnosticsTest, RingKeepsTheLast200InOrder) {
  for (int i = 1; i <= 201; ++i) diagnostics.push_paste_diagnostic({.timestampMs = std::uint64_t(i)});
  auto all = diagnostics.snapshot_paste_diagnostics();
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().timestampMs, 2u);
  EXPECT_EQ(all.back().timestampMs, 201u);
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i].timestampMs, all[i - 1].timestampMs + 1);
}

struct ExportTest : DiagnosticsTest {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  ExportTest() {
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    env.set("HOME", (dir.path() / "home").string());
    env.set("LOCALAPPDATA", (dir.path() / "local").string());
    env.set("APPDATA", (dir.path() / "data").string());  // the roaming folder on Windows
  }
  std::filesystem::path folder() const { return dir.path() / "data" / "com.halvorn.kestrova"; }
};

TEST_F(ExportTest, EmptyRingWritesAnEmptyArrayNamedByLocalTime) {
  clock.set_unix_seconds(1'767'225'600 + 3600 * 23 + 60 * 4 + 5);  // 2026-01-01 23:04:05 UTC
  clock.set_offset(8 * 3600);                                     // local: 2026-01-02 07:04:05
  auto path = export_paste_diagnostics(diagnostics, env, clock);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (folder() / "kestrova-diagnostics-20260102-070405.json").string());
  EXPECT_EQ(files::read_file(*path).value(), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "local"));  // not the data folder
}

TEST_F(ExportTest, WritesEveryRecordPrettyAndReplacesWithinTheSameSecond) {
  desktop.add_window(1, {.pid = 300, .class_name = "Notepad", .title = "abc"});
  diagnostics.record_paste_event("save-target", "initial-foreground", 1, "hvtool-voice-target", true, "target-saved");
  auto first = export_paste_diagnostics(diagnostics, env, clock);
  ASSERT_TRUE(first);
  diagnostics.record_paste_event("outcome", "none", 0, "clipboard-only", true, "no-target");
  auto second = export_paste_diagnostics(diagnostics, env, clock);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  std::string expected = R"([
  {
    "timestampMs": 1767225600000,
    "phase": "paste",
    "event": "save-target",
    "targetSource": "initial-foreground",
    "targetKind": "external-window",
    "windowTitleHash": "sha256:ba7816bf8f01",
    "processName": null,
    "className": "Notepad",
    "pasteStrategy": "hvtool-voice-target",
    "success": true,
    "reason": "target-saved"
  },
  {
    "timestampMs": 1767225600000,
    "phase": "paste",
    "event": "outcome",
    "targetSource": "none",
    "targetKind": "missing",
    "windowTitleHash": null,
    "processName": null,
    "className": null,
    "pasteStrategy": "clipboard-only",
    "success": true,
    "reason": "no-target"
  }
])";
  EXPECT_EQ(files::read_file(*second).value(), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);  // no temp file left
  EXPECT_EQ(diagnostics.snapshot_paste_diagnostics().size(), 2u);                  // the ring is unchanged
}

TEST_F(ExportTest, FailuresAnswerTheCause) {
  fakes::FakeEnvironment nowhere;  // no XDG data home and no HOME
  auto unresolved = export_paste_diagnostics(diagnostics, nowhere, clock);
  ASSERT_FALSE(unresolved);
  EXPECT_FALSE(unresolved.error().empty());

  // A file where the folder should be.
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(folder()) << "x";
  auto blocked = export_paste_diagnostics(diagnostics, env, clock);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_EQ(files::read_file(folder()).value(), "x");
}

TEST_F(ExportTest, CommandRunsOnTheMainThreadAndAnswersThePath) {
  CommandTable table;
  add_paste_commands(table, diagnostics, env, clock);
  const CommandRow* row = table.find("export_paste_diagnostics");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->runs, Runs::Main);
  EXPECT_TRUE(row->args.empty());
  auto answer = row->body(json::Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->get<std::string>(), (folder() / "kestrova-diagnostics-20260101-000000.json").string());
}

}  // namespace
}  // namespace kestrova::paste
