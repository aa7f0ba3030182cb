#include "platform/audio_blocks.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using kestrova::platform::capture_block_frames;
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

// 10 ms at the common rates; longer only where 10 ms would not resample to whole samples.
TEST(FrameBlocks, BlockFramesResampleToWholeSamples) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {48'000, 480}, {44'100, 441}, {16'000, 160}, {8'000, 80},     {32'000, 320}, {96'000, 960},
      {22'050, 441}, {11'025, 441}, {88'200, 882}, {192'000, 1920}, {50, 1},       {0, 1},
      // No multiple of 5,507 frames fits in 100 ms: plain 10 ms.
      {44'056, 440},
  };
  for (auto [rate, frames] : cases) EXPECT_EQ(capture_block_frames(rate), frames) << rate;
}
