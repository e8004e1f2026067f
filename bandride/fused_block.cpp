// The one-pass form of split, levelBands and mix (see fused_block.h). Thread: the player's
// thread in processSamples. The choices are read once per block by planGainStage; every gain
// and filter lives in locals for the block and is stored back at its end.
#include "fused_block.h"

#include "band_gain.h"
#include "band_split.h"

namespace {

struct ChannelPath {
  SplitFilterState filter;
  int32_t limiter[bandCount];
};

template <int channelCount>
void levelBlock(int16_t* samples, int32_t frameCount) {
  const GainStagePlan plan = planGainStage();
  const int32_t raiseFactor = plan.preset.raiseFactor;
  const int32_t lowerLow = plan.preset.lowerFactorLow;
  const int32_t lowerUpper = plan.preset.lowerFactorUpper;
  const int32_t threshold = plan.preset.threshold;
  const int32_t rangeLimit = plan.rangeLimit;
  const int32_t outerCeiling = plan.outerCeiling;

  // The riders start from the magnitude of each stored gain, as rideBandGain does.
  int32_t gain[bandCount];
  for (int band = 0; band < bandCount; ++band) {
    int32_t g = levellerSettings.bandGain[band].load(std::memory_order_relaxed);
    gain[band] = g < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(g)) : g;
  }
  int32_t gLow = gain[bandLow], gMid = gain[bandMiddle], gHigh = gain[bandHigh];

  ChannelPath path[channelCount];
  for (int c = 0; c < channelCount; ++c) {
    path[c].filter = splitFilters[c];
    for (int band = 0; band < bandCount; ++band) path[c].limiter[band] = limiterGain[band][c];
  }

  for (int32_t frame = 0; frame < frameCount; ++frame) {
    if ((frame & 7) == 0) {  // the raise at the first value of every 8th frame
      raiseBandGain(gLow, outerCeiling, rangeLimit, raiseFactor);
      raiseBandGain(gMid, middleCeiling, rangeLimit, raiseFactor);
      raiseBandGain(gHigh, outerCeiling, rangeLimit, raiseFactor);
    }
    for (int c = 0; c < channelCount; ++c) {
      const int32_t i = frame * channelCount + c;
      ChannelPath& p = path[c];
      int32_t low, middle, high;
      splitValue(p.filter, c == 0 ? 1 : 2, samples[i], low, middle, high);
      low = rideValue(low, gLow, lowerLow, threshold);
      middle = rideValue(middle, gMid, lowerUpper, threshold);
      high = rideValue(high, gHigh, lowerUpper, threshold);
      low = limitValue(low, p.limiter[bandLow], limiterFloor, recoveryFactor);
      middle = limitValue(middle, p.limiter[bandMiddle], limiterFloor, recoveryFactor);
      high = limitValue(high, p.limiter[bandHigh], limiterFloor, recoveryFactor);
      lowBand[i] = low;
      midBand[i] = middle;
      highBand[i] = high;
      samples[i] = mixBandValues(low, middle, high);
    }
  }

  levellerSettings.bandGain[bandLow].store(gLow, std::memory_order_relaxed);
  levellerSettings.bandGain[bandMiddle].store(gMid, std::memory_order_relaxed);
  levellerSettings.bandGain[bandHigh].store(gHigh, std::memory_order_relaxed);
  for (int c = 0; c < channelCount; ++c) {
    splitFilters[c] = path[c].filter;
    for (int band = 0; band < bandCount; ++band) limiterGain[band][c] = path[c].limiter[band];
  }
}

}  // namespace

void levelBlockFused(int16_t* samples, int32_t frameCount, int32_t channelCount) {
  if (channelCount == 2)
    levelBlock<2>(samples, frameCount);
  else
    levelBlock<1>(samples, frameCount);
}
