// Gathering captured pieces of any size into whole blocks.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/audio_host.hpp"

namespace kestrova::platform {
namespace {

TEST(CaptureBlocks, BlockFramesResampleToWholeSamples) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {48'000, 480}, {44'100, 441}, {16'000, 160}, {8'000, 80},   {32'000, 320}, {96'000, 960},
      {22'050, 441}, {11'025, 441}, {88'200, 882}, {192'000, 1920}, {0, 1},
      // No multiple of 5,507 frames fits in 100 ms: plain 10 ms.
      {44'056, 441},
  };
  for (auto [rate, frames] : cases) EXPECT_EQ(capture_block_frames(rate), frames) << rate;
}

// Pieces of 1 to 500 frames, a gap among them: the blocks hold every sample in order, the gap as
// silence of its length, and the unfinished last block is kept back.
TEST(CaptureBlocks, PiecesOfAnySizeGiveWholeBlocksInOrder) {
  CaptureBlocks<float> blocks(2, 48'000);
  ASSERT_EQ(blocks.block_samples(), 960u);
  std::vector<float> delivered;
  std::size_t calls = 0;
  auto deliver = [&](std::span<const float> b) {
    EXPECT_EQ(b.size(), 960u);
    delivered.insert(delivered.end(), b.begin(), b.end());
    ++calls;
  };
  std::vector<float> expected;
  float next = 1;
  const std::size_t pieces[] = {1, 2, 3, 238, 239, 500, 480, 1, 960, 2000, 7};
  for (std::size_t frames : pieces) {
    std::vector<float> piece(frames * 2);
    for (auto& x : piece) x = next++;
    blocks.add(std::span<const float>(piece), deliver);
    expected.insert(expected.end(), piece.begin(), piece.end());
    if (frames == 238) {
      blocks.add_silence(700, deliver);
      expected.insert(expected.end(), 1400, 0.0f);
    }
  }
  const std::size_t whole = expected.size() / 960 * 960;
  EXPECT_EQ(calls, whole / 960);
  expected.resize(whole);
  EXPECT_EQ(delivered, expected);
}

TEST(CaptureBlocks, SilenceOfUnsignedSamplesIsTheMidpoint) {
  CaptureBlocks<std::uint16_t> blocks(1, 16'000, 32'768);
  std::vector<std::uint16_t> got;
  blocks.add_silence(320, [&](std::span<const std::uint16_t> b) { got.insert(got.end(), b.begin(), b.end()); });
  EXPECT_EQ(got, std::vector<std::uint16_t>(320, 32'768));
}

}  // namespace
}  // namespace kestrova::platform
