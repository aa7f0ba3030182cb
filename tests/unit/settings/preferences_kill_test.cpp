// A process that saves preferences in a loop is killed at random moments; every read afterwards
// must find a whole record (the last or the one before), never fall back to the defaults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "fakes/temp_dir.hpp"
#include "settings/preferences.hpp"

using namespace kestrova;
using namespace kestrova::settings;

TEST(PreferencesKill, KilledWriterNeverLeavesATornFile) {
  fakes::TempDir dir;
  auto path = dir.path() / "Kestrova" / "preferences.json";
  std::mt19937 rng(12345);
  long last_seen = -1;
  for (int round = 0; round < 40; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AppPreferences p;
      p.ai = default_ai_settings();
      // A long custom rule makes each write take several system calls.
      std::string filler(200000, 'x');
      for (long n = 0;; ++n) {
        p.ai.customRule = "n=" + std::to_string(round * 1000000L + n) + ";" + filler;
        p.startupHiddenPanel = true;
        (void)save_preferences(path, p);
      }
    }
    if (round == 0) {
      // Let the first writer finish at least one save, however slow this build is.
      for (int i = 0; i < 5000 && !std::filesystem::exists(path); ++i) usleep(1000);
    }
    usleep(2000 + rng() % 20000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!std::filesystem::exists(path)) continue;  // killed before the first rename
    auto loaded = load_preferences(path);
    ASSERT_TRUE(loaded.startupHiddenPanel) << "round " << round << ": the defaults were read";
    ASSERT_TRUE(loaded.ai.customRule.starts_with("n=")) << "round " << round;
    long n = std::stol(loaded.ai.customRule.substr(2));
    EXPECT_GE(n, last_seen);  // a round may end before its first rename
    last_seen = n;
  }
  EXPECT_GE(last_seen, 0);
  // The next save clears the temporary files the killed writers left.
  AppPreferences p;
  p.ai = default_ai_settings();
  ASSERT_TRUE(save_preferences(path, p));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}
