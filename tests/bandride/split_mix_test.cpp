// The band split and the mix of the reference path, on the work arrays directly.
#include <gtest/gtest.h>

#include "band_split.h"
#include "state_fixture.h"
#include "signal_fixture.h"

namespace {

// Calls splitBands and mixBands separately and checks the three work arrays between them, which
// hold one value per sample and band. Splitting also advances the filters in levellerState, so a
// result depends on the calls since SetUp's reset.
class SplitMix : public ::testing::Test {
 protected:
  void SetUp() override { resetLevellerState(); }
};

TEST_F(SplitMix, StereoFrameSplitsIntoKnownBandsTwice) {
  struct Expected { int32_t low, middle, high; };
  // Each row adds up to 16000, as in 62 + 1992 + 13946. The two channels get equal input but split
  // it differently, so swapped channels would show.
  const Expected first[2] = {{62, 1992, 13946}, {62, 996, 14942}};
  const Expected second[2] = {{179, 4467, 11354}, {179, 2482, 13339}};
  int16_t frame[2] = {16000, 16000};
  // There is no reset between the passes: the same frame gives other bands the second time because
  // the filters have moved on.
  for (const Expected* expected : {first, second}) {
    splitBands(&levellerState, frame, 1, 2);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(levellerState.lowBand[c], expected[c].low);
      EXPECT_EQ(levellerState.midBand[c], expected[c].middle);
      EXPECT_EQ(levellerState.highBand[c], expected[c].high);
    }
  }
}

TEST_F(SplitMix, BandsAddUpToTheInputForAnyBlock) {
  const uint32_t seed = 0x5EED0001;
  Lcg rng{seed};
  // The largest block drawn below is 2000 frames of 2 channels, which just fills this.
  std::vector<int16_t> block(4000);
  for (int round = 0; round < 20; ++round) {
    int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
    int32_t frames = 1 + static_cast<int32_t>(rng.below(2000));
    for (int32_t i = 0; i < frames * channels; ++i) {
      uint32_t kind = rng.below(4);  // extremes are where an overflow would show
      block[i] = kind == 0 ? 32767 : kind == 1 ? -32768 : static_cast<int16_t>(rng.next() >> 16);
    }
    splitBands(&levellerState, block.data(), frames, channels);
    for (int32_t i = 0; i < frames * channels; ++i)
      ASSERT_EQ(levellerState.lowBand[i] + levellerState.midBand[i] + levellerState.highBand[i], block[i])
          << "seed " << seed << " round " << round << " index " << i;
  }
}

TEST_F(SplitMix, MonoLeavesTheSecondChannelsFiltersAlone) {
  // The stereo call takes the second channel's filters away from their reset value of 0, so a mono
  // call that cleared them would be noticed.
  int16_t stereo[4] = {1000, -2000, 1000, -2000};
  splitBands(&levellerState, stereo, 2, 2);
  SplitFilterState second = levellerState.splitFilters[1];
  int16_t mono[5] = {3000, 3000, 3000, 3000, 3000};
  splitBands(&levellerState, mono, 5, 1);
  EXPECT_EQ(memcmp(&levellerState.splitFilters[1], &second, sizeof second), 0);
}

TEST_F(SplitMix, MixHalvesTheSumAndClipsTo16Bits) {
  struct Case { int32_t low, middle, high; int16_t out; };
  // Halving rounds down: 3 gives 1 and -3 gives -2. The limits are met from both sides: 65535
  // gives 32767 unclipped and 65536 would give 32768; -65536 gives exactly -32768 and -65538 would
  // give -32769. In the mixed row 30000 - 10000 + 45534 is 65534, so the clip must apply to the
  // sum and not to a single band.
  const Case cases[] = {
      {3, 0, 0, 1},           {-3, 0, 0, -2},          {0, 32767, 0, 16383},
      {0, 0, -32768, -16384}, {32000, 32000, 32000, 32767}, {-32000, -32000, -32000, -32768},
      {65535, 0, 0, 32767},   {65536, 0, 0, 32767},    {-65536, 0, 0, -32768},
      {-65538, 0, 0, -32768}, {30000, -10000, 45534, 32767}, {1, 1, 1, 1},
  };
  const int32_t count = static_cast<int32_t>(sizeof cases / sizeof cases[0]);
  for (int32_t i = 0; i < count; ++i) {
    levellerState.lowBand[i] = cases[i].low;
    levellerState.midBand[i] = cases[i].middle;
    levellerState.highBand[i] = cases[i].high;
  }
  std::vector<int16_t> out(count + 1, 0x5A5A);
  mixBands(&levellerState, out.data(), count);
  for (int32_t i = 0; i < count; ++i)
    EXPECT_EQ(out[i], cases[i].out) << cases[i].low << " " << cases[i].middle << " " << cases[i].high;
  EXPECT_EQ(out[count], 0x5A5A) << "nothing beyond the block";
}

}  // namespace
