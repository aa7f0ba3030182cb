// Files, environment and clock of the Windows core against the real system.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.hpp"
#include "platform/files.hpp"
#include "platform/windows/win32_clock.hpp"
#include "platform/windows/win32_environment.hpp"
#include "settings/data_folder.hpp"
#include "settings/preferences.hpp"

using namespace kestrova;
namespace fs = std::filesystem;

TEST(WindowsFiles, WriteReadReplaceAndNonAsciiPaths) {
  fakes::TempDir dir;
  // The core makes paths from UTF-8 text: a user folder named in Chinese must work.
  const fs::path folder = dir.path() / files::path_from_utf8("用户 数据") / "Kestrova";
  EXPECT_NE(folder.wstring().find(L"用户 数据"), std::wstring::npos);
  ASSERT_TRUE(files::create_directories(folder));
  ASSERT_TRUE(files::create_directories(folder));  // already there
  const fs::path file = folder / "preferences.json";
  ASSERT_TRUE(files::write_file_atomic(file, "first"));
  ASSERT_TRUE(files::write_file_atomic(file, std::string("se\0cond\r\n", 9)));
  EXPECT_EQ(files::read_file(file).value(), std::string("se\0cond\r\n", 9));  // bytes, no newline translation
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temp file left
}

TEST(WindowsFiles, ReadsInChunks) {
  fakes::TempDir dir;
  ASSERT_TRUE(files::write_file_atomic(dir.path() / "log", "abcdefghij"));
  std::vector<std::string> pieces;
  ASSERT_TRUE(files::read_file_chunks(dir.path() / "log", 4, [&](std::string_view p) { pieces.emplace_back(p); }));
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_FALSE(files::read_file_chunks(dir.path() / "missing", 4, [](std::string_view) {}));
}

TEST(WindowsFiles, FailuresCarryTheSystemTextAndKeepTheOldFile) {
  fakes::TempDir dir;
  auto missing = files::read_file(dir.path() / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.error().find("Windows error code"), std::string::npos) << missing.error();

  // A folder in the way of the file: the rename fails and the folder stays.
  const fs::path blocked = dir.path() / "blocked";
  ASSERT_TRUE(files::create_directories(blocked / "inner"));
  EXPECT_FALSE(files::write_file_atomic(blocked, "x"));
  EXPECT_TRUE(fs::is_directory(blocked / "inner"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A file in the way of a folder.
  ASSERT_TRUE(files::write_file_atomic(dir.path() / "file", "x"));
  EXPECT_FALSE(files::create_directories(dir.path() / "file" / "sub"));
  EXPECT_EQ(files::read_file(dir.path() / "file").value(), "x");
}

// A virus scanner or the indexer opens the saved file for a moment without letting others
// replace it: the save waits for it for about a second, then gives up and keeps the old file.
TEST(WindowsFiles, AFileHeldForAMomentIsReplacedOnceLetGo) {
  struct Case {
    DWORD share;  // what the holder lets others do
    int hold_ms;
    bool saved;
  };
  const Case cases[] = {
      {FILE_SHARE_READ, 300, true},
      {FILE_SHARE_READ | FILE_SHARE_WRITE, 300, true},
      {FILE_SHARE_READ, 2500, false},
  };
  for (const auto& c : cases) {
    fakes::TempDir dir;
    const fs::path file = dir.path() / "preferences.json";
    ASSERT_TRUE(files::write_file_atomic(file, "old"));
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread scanner([&] {
      Sleep(c.hold_ms);
      CloseHandle(held);
    });
    auto saved = files::write_file_atomic(file, "new");
    scanner.join();
    EXPECT_EQ(saved.has_value(), c.saved) << c.hold_ms << " ms: " << (saved ? "" : saved.error());
    if (!saved) {
      EXPECT_FALSE(saved.error().empty());
    }
    EXPECT_EQ(files::read_file(file).value(), c.saved ? "new" : "old") << c.hold_ms << " ms";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a temporary file was left";
  }
}

TEST(WindowsFiles, AppendsWholeLines) {
  fakes::TempDir dir;
  const fs::path log = dir.path() / "usage-events.jsonl";
  ASSERT_TRUE(files::append_file(log, "a"));
  ASSERT_TRUE(files::append_line(log, "{\"n\":1}\n"));  // "a" was cut short: a line break first
  ASSERT_TRUE(files::append_line(log, "{\"n\":2}\n"));
  ASSERT_TRUE(files::append_file(log, "tail"));
  EXPECT_EQ(files::read_file(log).value(), "a\n{\"n\":1}\n{\"n\":2}\ntail");
  auto bad = files::append_line(dir.path() / "no" / "such" / "x.jsonl", "x\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().step, files::AppendStep::Open);
}

// A writer process saving preferences in a loop is terminated at random moments; every read
// afterwards finds a whole record, never the defaults.
TEST(WindowsFiles, TerminatedWriterNeverLeavesATornFile) {
  fakes::TempDir dir;
  const fs::path path = dir.path() / "Kestrova" / "preferences.json";
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=WindowsFilesWriter.SavesForever";
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTROVA_WRITER_PATH", path.c_str()));
  std::mt19937 rng(12345);
  long last_seen = -1;
  int checked = 0;
  for (int round = 0; round < 12; ++round) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    // Let the writer get going (process start under an emulator is slow), then cut it off.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) Sleep(10);
    Sleep(20 + rng() % 60);
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 10'000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!fs::exists(path)) continue;
    auto loaded = settings::load_preferences(path);
    ASSERT_TRUE(loaded.startupHiddenPanel) << "round " << round << ": the defaults were read";
    ASSERT_TRUE(loaded.ai.customRule.starts_with("n=")) << "round " << round;
    const long n = std::stol(loaded.ai.customRule.substr(2));
    EXPECT_GE(n, last_seen);
    last_seen = n;
    ++checked;
  }
  SetEnvironmentVariableW(L"KESTROVA_WRITER_PATH", nullptr);
  EXPECT_GT(checked, 6);
  // The next save clears what the terminated writers left half done.
  settings::AppPreferences p;
  p.ai = settings::default_ai_settings();
  ASSERT_TRUE(settings::save_preferences(path, p));
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);
}

// The writer half of the test above; does nothing unless started by it.
TEST(WindowsFilesWriter, SavesForever) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"KESTROVA_WRITER_PATH", path, MAX_PATH)) GTEST_SKIP();
  settings::AppPreferences p;
  p.ai = settings::default_ai_settings();
  p.startupHiddenPanel = true;
  const std::string filler(200000, 'x');  // each save takes several system calls
  for (long n = 0;; ++n) {
    p.ai.customRule = "n=" + std::to_string(n) + ";" + filler;
    (void)settings::save_preferences(path, p);
  }
}

TEST(WindowsEnvironment, DataFolderFromANonAsciiVariable) {
  wchar_t saved[MAX_PATH];
  const bool had = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH) > 0;
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\张三\\AppData\\Local"));
  auto folder = settings::data_folder(*platform::make_win32_environment());
  SetEnvironmentVariableW(L"LOCALAPPDATA", had ? saved : nullptr);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->wstring(), L"C:\\Users\\张三\\AppData\\Local\\Kestrova");
}

TEST(WindowsEnvironment, PresentEmptyMissingAndUnicode) {
  auto owned_env = platform::make_win32_environment();
  auto& env = *owned_env;
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTROVA_TEST_VALUE", L"C:\\Users\\张三\\AppData\\Local"));
  EXPECT_EQ(env.get("KESTROVA_TEST_VALUE"), "C:\\Users\\张三\\AppData\\Local");
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTROVA_TEST_VALUE", L""));
  EXPECT_EQ(env.get("KESTROVA_TEST_VALUE"), "");  // present but empty
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTROVA_TEST_VALUE", nullptr));
  EXPECT_EQ(env.get("KESTROVA_TEST_VALUE"), std::nullopt);
  const std::wstring long_value(5000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTROVA_TEST_VALUE", long_value.c_str()));
  EXPECT_EQ(env.get("KESTROVA_TEST_VALUE"), std::string(5000, 'v'));
  SetEnvironmentVariableW(L"KESTROVA_TEST_VALUE", nullptr);
}

// The test script runs this binary with TZ=Asia/Shanghai (no summer time) and TZ=Europe/Berlin.
TEST(WindowsClock, LocalOffsetFollowsTheZoneRules) {
  char zone[64] = {};
  if (!GetEnvironmentVariableA("KESTROVA_TEST_ZONE", zone, sizeof zone)) GTEST_SKIP() << "no zone given";
  const auto at = [](long long unix_seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  };
  auto owned_clock = platform::make_win32_clock();
  auto& clock = *owned_clock;
  const int winter = clock.local_offset_seconds(at(1'767'225'600));  // 2026-01-01
  const int summer = clock.local_offset_seconds(at(1'782'864'000));  // 2026-07-01
  if (std::string(zone) == "Asia/Shanghai") {
    EXPECT_EQ(winter, 8 * 3600);
    EXPECT_EQ(summer, 8 * 3600);
  } else {
    EXPECT_EQ(winter, 3600);
    EXPECT_EQ(summer, 7200);
  }
}
