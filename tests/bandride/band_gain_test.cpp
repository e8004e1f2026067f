// The riders, the limiters and the per-block plan of the gain stage.
#include <gtest/gtest.h>

#include "band_gain.h"
#include "state_fixture.h"
#include "process_samples.h"

namespace {

class GainStage : public ::testing::Test {
 protected:
  void SetUp() override { resetLevellerState(); }
  static void setGains(int32_t low, int32_t middle, int32_t high) {
    levellerState.bandGain[bandLow] = low;
    levellerState.bandGain[bandMiddle] = middle;
    levellerState.bandGain[bandHigh] = high;
  }
  static int32_t gain(int band) { return levellerState.bandGain[band].load(); }
};

TEST_F(GainStage, SilenceRaisesOnlyTheMiddleGainFirstThenTheOuterOnesUpToIt) {
  setGains(0x40000, 0x40000, 0x40000);  // Flat*, Soft*, 18 dB*
  int16_t silence[2 * 64] = {};
  processSamples(nullptr, silence, 1, 16, 2);
  EXPECT_EQ(gain(bandMiddle), 0x40008);
  EXPECT_EQ(gain(bandLow), 0x40000);
  EXPECT_EQ(gain(bandHigh), 0x40000);
  // The next block's ceiling is the middle gain at its start: one raise, then no further.
  processSamples(nullptr, silence, 64, 16, 2);
  EXPECT_EQ(gain(bandLow), 0x40008);
  EXPECT_EQ(gain(bandHigh), 0x40008);
  EXPECT_GT(gain(bandMiddle), 0x40008);
}

TEST_F(GainStage, PlanFollowsTheChoicesAndTheMiddleGain) {
  struct Case { int32_t range, bass, middleGain, rangeLimit, outerCeiling; };
  const Case cases[] = {
      {1, 2, 0x40000, 0x80000, 0x60000},   // "+3 dB": 1.5 times the middle gain
      {2, 2, 262145, 0x100000, 393217},    // truncated
      {3, 3, 0x40000, 0x200000, 0x80000},  // "+6 dB"
      {2, 1, 0x50001, 0x100000, 0x50001},  // "Flat*"
      {7, 9, 0x40000, 0x100000, 0x40000},  // outside their choices: 18 dB*, Flat*
      {0, 0, 0x40000, 0x100000, 0x40000},
      {2, 2, 0x7FFFFFFF, 0x100000, 0x7FFFFFFF},  // beyond 32 bits: held at the largest gain
      {2, 3, 0x40000001, 0x100000, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "range " << c.range << " bass " << c.bass << " middle "
                                      << c.middleGain);
    levellerSettings.range = c.range;
    levellerSettings.bass = c.bass;
    levellerState.bandGain[bandMiddle] = c.middleGain;
    GainStagePlan plan = currentPlan();
    EXPECT_EQ(plan.rangeLimit, c.rangeLimit);
    EXPECT_EQ(plan.outerCeiling, c.outerCeiling);
  }
}

TEST_F(GainStage, SpeedOutsideItsChoicesRidesAsSoft) {
  for (int32_t speed : {0, 5, -1}) {
    levellerSettings.speed = speed;
    GainStagePlan plan = currentPlan();
    EXPECT_EQ(plan.preset.raiseFactor, 0x20004) << speed;
    EXPECT_EQ(plan.preset.threshold, 24576) << speed;
    EXPECT_EQ(levellerSettings.speed.load(), speed) << "the stored choice is kept";
  }
}

// A single value through a rider without raise (ceiling 0): whether the threshold lowers.
TEST_F(GainStage, ThresholdIsStrictOnBothSides) {
  struct Case { int32_t speed; int32_t value; bool lowers; };
  const Case cases[] = {
      {4, 32767, false}, {4, 32768, true}, {4, -32767, false}, {4, -32768, true},
      {2, 24576, false}, {2, 24577, true}, {2, -24577, true},  {1, 16385, true},
  };
  for (const Case& c : cases) {
    levellerSettings.speed = c.speed;
    RiderPreset p = currentPlan().preset;
    int32_t values[1] = {c.value};
    int32_t g = q17One;
    rideBandGain(1, 1, g, 0, values, p.lowerFactorUpper, p.raiseFactor, 0x100000, p.threshold);
    EXPECT_EQ(values[0], c.value);
    EXPECT_EQ(g, c.lowers ? p.lowerFactorUpper : q17One) << "speed " << c.speed << " value " << c.value;
  }
}

TEST_F(GainStage, FirstChannelLoudnessLowersTheSharedGainAndOnlyItsOwnLimiter) {
  // Middle band only: 40000 on the first channel, 1000 on the second.
  const int32_t frames = 4;
  for (int32_t i = 0; i < frames * 2; ++i) {
    levellerState.lowBand[i] = 0;
    levellerState.midBand[i] = i % 2 == 0 ? 40000 : 1000;
    levellerState.highBand[i] = 0;
  }
  levelBands(&levellerState, currentPlan(), 2, 0, frames * 2);
  // Raise to 131076 at the first value, 40000 scales to 40001 and lowers the gain to 131035,
  // with which the second channel's 1000 becomes 999: the lowering acts from the next value.
  EXPECT_EQ(levellerState.midBand[0], 32000);
  EXPECT_EQ(levellerState.midBand[1], 999);
  EXPECT_LT(levellerState.limiterGain[bandMiddle][0], q17One);
  for (int band = 0; band < bandCount; ++band) EXPECT_EQ(levellerState.limiterGain[band][1], q17One) << band;
  EXPECT_EQ(levellerState.limiterGain[bandLow][0], q17One);
}

TEST_F(GainStage, MonoBlockChangesOnlyFirstChannelLimiters) {
  for (int c = 0; c < 2; ++c)
    for (int band = 0; band < bandCount; ++band) levellerState.limiterGain[band][c] = 100000;  // recovering
  setGains(0x100000, 0x100000, 0x100000);
  std::vector<int16_t> block(64, 20000);
  processSamples(nullptr, block.data(), 64, 16, 1);
  for (int band = 0; band < bandCount; ++band) {
    EXPECT_NE(levellerState.limiterGain[band][0], 100000) << band;
    EXPECT_EQ(levellerState.limiterGain[band][1], 100000) << band;
  }
}

TEST_F(GainStage, LimiterCutsToThePeakAndRecovers) {
  for (int32_t sign : {1, -1}) {
    int32_t values[2] = {40000 * sign, 40000 * sign};
    int32_t g = q17One;
    limitBandChannel(1, 1, 0, g, limiterFloor, values, recoveryFactor);
    EXPECT_EQ(values[0], 32000 * sign);
    EXPECT_EQ(g, 104857);
    // Recovers to 104908 first; 40000 then scales to 32015 and is cut again.
    limitBandChannel(1, 1, 0, g, limiterFloor, values + 1, recoveryFactor);
    EXPECT_EQ(values[1], 32000 * sign);
    EXPECT_EQ(g, 104857);
  }
}

TEST_F(GainStage, LimiterTreatsOnlyItsChannel) {
  int32_t values[4] = {40000, 40000, 100, 40000};
  int32_t g = q17One;
  limitBandChannel(2, 2, 0, g, limiterFloor, values, recoveryFactor);
  EXPECT_EQ(values[0], 32000);
  EXPECT_EQ(values[1], 40000);
  EXPECT_EQ(values[3], 40000);
}

// Gains grow by truncated steps, so each growth stops at a bound of its own.
TEST_F(GainStage, RecoveryAndRaiseStopWhereTheirStepTruncatesToZero) {
  std::vector<int32_t> zeros(8 * 64, 0);
  struct Recovery { int32_t start, after; };
  for (Recovery r : {Recovery{131071, 131135}, Recovery{131072, 131072}, Recovery{2016, 2016},
                     Recovery{2017, 2018}}) {
    int32_t g = r.start;
    limitBandChannel(1, 1, 0, g, limiterFloor, zeros.data(), recoveryFactor);
    EXPECT_EQ(g, r.after) << r.start;
    limitBandChannel(64, 1, 0, g, limiterFloor, zeros.data(), recoveryFactor);
    EXPECT_LE(g, 131135);
  }
  struct Raise { int32_t speed, stuck; };
  for (Raise r : {Raise{1, 65535}, Raise{2, 32767}, Raise{3, 21845}, Raise{4, 13107}}) {
    levellerSettings.speed = r.speed;
    RiderPreset p = currentPlan().preset;
    for (int32_t start : {r.stuck, r.stuck + 1}) {
      int32_t g = start;
      rideBandGain(64, 1, g, middleCeiling, zeros.data(), p.lowerFactorUpper, p.raiseFactor,
                   0x100000, p.threshold);
      if (start == r.stuck) EXPECT_EQ(g, start) << "speed " << r.speed;
      else EXPECT_GT(g, start) << "speed " << r.speed;
    }
  }
}

TEST_F(GainStage, RangeBoundsTheRaise) {
  std::vector<int32_t> zeros(8 * 4096, 0);
  for (int32_t range : {1, 2, 3, 7}) {
    levellerSettings.range = range;
    GainStagePlan plan = currentPlan();
    int32_t g = plan.rangeLimit - 10;
    rideBandGain(4096, 1, g, middleCeiling, zeros.data(), plan.preset.lowerFactorUpper,
                 plan.preset.raiseFactor, plan.rangeLimit, plan.preset.threshold);
    // One step past the limit at most, then it stops.
    EXPECT_GE(g, plan.rangeLimit) << range;
    EXPECT_LT(g, q17Product(plan.rangeLimit, plan.preset.raiseFactor) + 1) << range;
  }
}

}  // namespace
