#include "platform/audio_blocks.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using kestrova::platform::frames_per_10ms;
using kestrova::platform::FrameBlocks;

namespace {
struct Collected {
  std::vector<std::vector<int>> blocks;
  auto sink() {
    return [this](std::span<const int> b) { blocks.emplace_back(b.begin(), b.end()); };
  }
};
}  // namespace

TEST(FrameBlocks, GathersPiecesOfAnySizeIntoWholeBlocksInOrder) {
  // 3 frames of 2 channels per block; pieces of 1, 5, 0, 13 and 4 samples.
  FrameBlocks<int> blocks(3, 2);
  Collected out;
  std::vector<int> all(23);
  std::iota(all.begin(), all.end(), 0);
  std::size_t at = 0;
  for (std::size_t piece : {1, 5, 0, 13, 4}) {
    blocks.push(std::span<const int>(all).subspan(at, piece), out.sink());
    at += piece;
  }
  ASSERT_EQ(out.blocks.size(), 3u);
  for (std::size_t b = 0; b < 3; ++b)
    EXPECT_EQ(out.blocks[b], std::vector<int>(all.begin() + 6 * b, all.begin() + 6 * b + 6)) << b;
  blocks.flush(out.sink());
  ASSERT_EQ(out.blocks.size(), 4u);
  EXPECT_EQ(out.blocks[3], (std::vector<int>{18, 19, 20, 21, 22}));
  blocks.flush(out.sink());  // nothing left
  EXPECT_EQ(out.blocks.size(), 4u);
}

TEST(FrameBlocks, RepeatedValuesFillBlocksLikeSamples) {
  FrameBlocks<int> blocks(4, 1);
  Collected out;
  const int two[] = {7, 7};
  blocks.push(std::span<const int>(two), out.sink());
  blocks.push_repeated(11, 0, out.sink());
  ASSERT_EQ(out.blocks.size(), 3u);
  EXPECT_EQ(out.blocks[0], (std::vector<int>{7, 7, 0, 0}));
  EXPECT_EQ(out.blocks[2], (std::vector<int>{0, 0, 0, 0}));
  blocks.flush(out.sink());
  EXPECT_EQ(out.blocks.back(), (std::vector<int>{0}));
}

TEST(FrameBlocks, TenMillisecondsAtCommonRates) {
  EXPECT_EQ(frames_per_10ms(48000), 480u);
  EXPECT_EQ(frames_per_10ms(44100), 441u);
  EXPECT_EQ(frames_per_10ms(22050), 220u);
  EXPECT_EQ(frames_per_10ms(50), 1u);
}
