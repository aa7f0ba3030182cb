#include <gtest/gtest.h>

#include "platform/keyboard_hook.hpp"

namespace kestrova::platform {
namespace {

// A modifier let up and pressed again around the paste keys: whether or not the hook saw the
// release, the user's own release afterwards is not taken for ours.
TEST(SynthesizedKeys, APressConsumesTheReleasesBeforeIt) {
  constexpr std::uint32_t KEY = 251;
  for (bool release_seen : {true, false}) {
    note_synthesized_key(KEY, false);
    note_synthesized_key(KEY, true);
    if (release_seen) EXPECT_TRUE(take_synthesized_key(KEY, false));
    EXPECT_TRUE(take_synthesized_key(KEY, true));
    EXPECT_FALSE(take_synthesized_key(KEY, false)) << release_seen;
    EXPECT_FALSE(take_synthesized_key(KEY, true));
  }
}

TEST(SynthesizedKeys, AWithdrawnNoteMatchesNothing) {
  constexpr std::uint32_t KEY = 252;
  note_synthesized_key(KEY, false);
  note_synthesized_key(KEY + 1, false);
  withdraw_synthesized_key(KEY, false);
  EXPECT_FALSE(take_synthesized_key(KEY, false));
  EXPECT_TRUE(take_synthesized_key(KEY + 1, false));
}

}  // namespace
}  // namespace kestrova::platform
