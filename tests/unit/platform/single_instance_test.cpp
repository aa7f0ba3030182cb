#include "platform/linux/posix_single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_environment.hpp"
#include "fakes/temp_dir.hpp"

namespace kestrova::platform {
namespace {

TEST(SingleInstance, FolderIsPrivateToTheUser) {
  fakes::TempDir dir;
  fakes::FakeEnvironment env;
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  auto folder = instance_folder(env, "com.halvorn.kestrova");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir.path() / "com.halvorn.kestrova");
  struct stat st{};
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder left too open is tightened again.
  chmod(folder->c_str(), 0755);
  ASSERT_TRUE(instance_folder(env, "com.halvorn.kestrova"));
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, SecondLaunchHandsOverAndTheFirstHearsOfIt) {
  fakes::TempDir dir;
  std::atomic<int> handed{0};
  auto first = claim_single_instance(dir.path(), [&] { ++handed; });
  ASSERT_NE(first.guard, nullptr);
  EXPECT_FALSE(first.handed_over);

  for (int i = 1; i <= 2; ++i) {
    auto second = claim_single_instance(dir.path(), [] { ADD_FAILURE() << "the second launch must not serve"; });
    EXPECT_EQ(second.guard, nullptr);
    EXPECT_TRUE(second.handed_over);
    // The running instance acknowledges before it calls the handler.
    for (int t = 0; t < 200 && handed < i; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(handed, i);
  }
}

TEST(SingleInstance, TheLockIsFreeAgainWhenTheHolderEnds) {
  fakes::TempDir dir;
  { auto first = claim_single_instance(dir.path(), [] {}); ASSERT_NE(first.guard, nullptr); }
  auto again = claim_single_instance(dir.path(), [] {});
  EXPECT_NE(again.guard, nullptr);
  EXPECT_FALSE(again.handed_over);
}

TEST(SingleInstance, AHolderThatDoesNotAnswerCountsAsNone) {
  fakes::TempDir dir;
  auto first = claim_single_instance(dir.path(), [] {});
  ASSERT_NE(first.guard, nullptr);
  std::filesystem::remove(dir.path() / "instance.sock");  // unreachable, lock still held
  auto second = claim_single_instance(dir.path(), [] {});
  EXPECT_EQ(second.guard, nullptr);
  EXPECT_FALSE(second.handed_over);
}

}  // namespace
}  // namespace kestrova::platform
