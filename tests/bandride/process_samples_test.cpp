// processSamples as the player calls it: which blocks are levelled, the slicing of large
// blocks, odd blocks, and the fast path against the reference path bit for bit.
#include <gtest/gtest.h>

#include "state_fixture.h"
#include "process_samples.h"
#include "signal_fixture.h"

namespace {

// Runs processSamples on generated blocks and compares the samples, and mostly the leveller's
// state too, with an untouched copy, a slice-by-slice run or the reference path. Blocks are
// levelled in place, so the copy to compare with is made before the call. Filters and gains live
// in one global leveller and carry over from call to call; two runs are comparable only when both
// start from the same reset or restored state.
constexpr int16_t guard = 0x5A5A;

class ProcessSamples : public ::testing::Test {
 protected:
  void SetUp() override { resetLevellerState(); }
};

// A block of music-like input with guard values after it.
std::vector<int16_t> musicBlock(uint32_t seed, size_t values, bool loud) {
  MusicLike music{Lcg{seed}};
  music.startPassage(loud);
  // The envelope closes 1/512 of its gap per value: from 0 towards 12000 the first step would be
  // 23, and a loud block would begin almost silent.
  music.amplitude = music.target;
  std::vector<int16_t> block(values + 4, guard);
  music.fill(block.data(), values);
  return block;
}

void expectSameBlock(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(actual[i], expected[i]) << "first difference at value " << i;
}

TEST_F(ProcessSamples, BlocksThatAreNotLevelledPassUntouched) {
  struct Case { int32_t bits, channels; };
  // The 600 values divide evenly into 300, 200 and 100 frames for 2, 3 and 6 channels.
  for (Case c : {Case{8, 2}, Case{24, 2}, Case{16, 3}, Case{16, 6}}) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.channels << " channels");
    std::vector<int16_t> block = musicBlock(7, 600, true);
    const std::vector<int16_t> before = block;
    StateSnapshot state = StateSnapshot::capture(600);
    EXPECT_EQ(processSamples(nullptr, block.data(), 600 / c.channels, c.bits, c.channels),
              600 / c.channels);
    EXPECT_EQ(block, before);
    EXPECT_TRUE(StateSnapshot::capture(600) == state);
  }
}

TEST_F(ProcessSamples, ASkippedBlockLeavesTheNextOneAsIfItNeverCame) {
  std::vector<int16_t> withSkip = musicBlock(3, 800, true);
  std::vector<int16_t> plain = withSkip;
  std::vector<int16_t> eightBit = musicBlock(4, 800, true);
  processSamples(nullptr, eightBit.data(), 400, 8, 2);
  processSamples(nullptr, withSkip.data(), 400, 16, 2);
  // withSkip started from SetUp's reset, so plain needs the same start; what is left to differ is
  // the 8-bit block that came first.
  resetLevellerState();
  processSamples(nullptr, plain.data(), 400, 16, 2);
  expectSameBlock(withSkip, plain);
}

TEST_F(ProcessSamples, EmptyAndSampleLessBlocksWriteNothingAndKeepTheGains) {
  // With 17 fraction bits this is a gain of 2.5, away from the reset value, so a gain that was
  // reset or adapted by an empty block would show in the snapshot.
  levellerState.bandGain[bandMiddle] = 0x50000;
  struct Case { bool noSamples; int32_t frames, channels; };
  // -3 frames of -2 channels multiply to +6 values, so a check of the product alone would take
  // that case for a real block.
  for (Case c : {Case{false, 0, 2}, Case{false, 0, 1}, Case{false, -5, 2}, Case{false, 10, 0},
                 Case{false, -3, -2}, Case{true, 100, 2}, Case{true, 100, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.channels << " channels");
    std::vector<int16_t> block(16, guard);
    StateSnapshot state = StateSnapshot::capture(16);
    EXPECT_EQ(processSamples(nullptr, c.noSamples ? nullptr : block.data(), c.frames, 16,
                             c.channels),
              c.frames);
    EXPECT_EQ(block, std::vector<int16_t>(16, guard));
    EXPECT_TRUE(StateSnapshot::capture(16) == state);
  }
}

TEST_F(ProcessSamples, OddMonoBlockIsMixedWholeAndNothingBeyond) {
  std::vector<int16_t> block = musicBlock(11, 333, true);
  processSamples(nullptr, block.data(), 333, 16, 1);
  for (size_t i = 333; i < block.size(); ++i) EXPECT_EQ(block[i], guard);
  // Mixed means at most half scale plus the gains: the last value was levelled too.
  EXPECT_NE(block[332], musicBlock(11, 333, true)[332]);
}

TEST_F(ProcessSamples, StereoFiltersContinueAcrossAMonoBlock) {
  std::vector<int16_t> a = musicBlock(21, 400, true), b = musicBlock(22, 400, true);
  std::vector<int16_t> mono = musicBlock(23, 300, false);
  processSamples(nullptr, a.data(), 200, 16, 2);
  SplitFilterState second = levellerState.splitFilters[1];
  processSamples(nullptr, mono.data(), 300, 16, 1);
  EXPECT_EQ(memcmp(&levellerState.splitFilters[1], &second, sizeof second), 0);
  processSamples(nullptr, b.data(), 200, 16, 2);
  // Stereo input does move the second channel's filters, which gives the equality after the mono
  // block its meaning.
  EXPECT_NE(memcmp(&levellerState.splitFilters[1], &second, sizeof second), 0);
}

// Blocks above the work arrays' capacity are levelled as consecutive blocks of whole frames.
TEST_F(ProcessSamples, LargeBlocksAreLevelledAsSlicesOfCapacity) {
  // The cases run one frame over the capacity, seven stereo frames into a second slice, two full
  // mono slices with five frames left, and stereo with twice the capacity in values.
  struct Case { int32_t channels, frames; };
  for (Case c : {Case{1, bandBufferCapacity + 1}, Case{2, bandBufferCapacity / 2 + 7},
                 Case{1, 2 * bandBufferCapacity + 5}, Case{2, bandBufferCapacity}}) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.frames << " frames");
    const size_t values = static_cast<size_t>(c.frames) * c.channels;
    std::vector<int16_t> whole = musicBlock(31, values, true);
    std::vector<int16_t> sliced = whole;
    resetLevellerState();
    EXPECT_EQ(processSamples(nullptr, whole.data(), c.frames, 16, c.channels), c.frames);
    for (size_t i = values; i < whole.size(); ++i) ASSERT_EQ(whole[i], guard);
    // The last slice may be short, so the work arrays can still hold values of the slice before
    // it; capturing the full capacity compares those too.
    StateSnapshot afterWhole = StateSnapshot::capture(bandBufferCapacity);

    resetLevellerState();
    const int32_t framesPerSlice = bandBufferCapacity / c.channels;
    for (int32_t done = 0; done < c.frames; done += framesPerSlice)
      processSamples(nullptr, sliced.data() + static_cast<size_t>(done) * c.channels,
                     std::min(framesPerSlice, c.frames - done), 16, c.channels);
    expectSameBlock(whole, sliced);
    EXPECT_TRUE(StateSnapshot::capture(bandBufferCapacity) == afterWhole);
  }
}

// The fast path against split, levelBands and mix: output, gains, filters and work arrays.
TEST_F(ProcessSamples, FastPathAgreesWithTheReferenceBitForBit) {
  const uint32_t seed = 0xB1D0C0DE;
  Lcg rng{seed};
  // The signal has its own generator, so the draws for settings and block sizes do not shift the
  // audio.
  MusicLike music{Lcg{seed ^ 0x9E3779B9u}};
  const int32_t ranges[] = {1, 2, 3, 0, 7}, speeds[] = {1, 2, 3, 4, 0, 5}, basses[] = {1, 2, 3, -1, 4};
  std::vector<int16_t> fast, reference;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
    // Choices stay for ten rounds while gains and filters carry on from round to round, so the
    // paths are also compared in states that only a longer run reaches.
    if (round % 10 == 0) {
      levellerSettings.range = ranges[rng.below(5)];
      levellerSettings.speed = speeds[rng.below(6)];
      levellerSettings.bass = basses[rng.below(5)];
      music.startPassage(rng.below(2) == 0);
    }
    // The gains drawn run from 1.0 to just under 33.0. As 37 and 10 share no factor, they arrive
    // at varying points within the ten-round passages.
    if (round % 37 == 0)  // learnt gains from anywhere a file could bring them
      for (int b = 0; b < bandCount; ++b)
        levellerState.bandGain[b] = static_cast<int32_t>(q17One + rng.below(0x400000));
    const int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
    // About one block in eight has 0 to 19 frames, which brings in empty blocks and very short
    // ones.
    const int32_t frames = rng.below(8) == 0 ? static_cast<int32_t>(rng.below(20))
                                             : static_cast<int32_t>(rng.below(3000));
    const size_t values = static_cast<size_t>(frames) * channels;
    reference.assign(values, 0);
    music.fill(reference.data(), values);
    fast = reference;

    // The result is kept until the samples are compared, so a difference in the output is reported
    // by its position first.
    const bool sameState = levelByBothPaths(reference, fast, frames, channels, values);
    expectSameBlock(fast, reference);
    ASSERT_TRUE(sameState);
  }
}

}  // namespace
