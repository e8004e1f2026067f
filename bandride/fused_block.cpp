// The one-pass form of split, levelBands and mix (see fused_block.h). Thread: the player's
// thread in processSamples. The choices are read once per block by planGainStage; every gain
// and filter lives in locals for the block and is stored back at its end.
#include "fused_block.h"

#include "band_gain.h"
#include "band_split.h"

namespace {

// What one channel carries through the pass: its split filters and its three limiter gains.
struct ChannelPath {
  SplitFilterState filter;
  int32_t limiterLow, limiterMiddle, limiterHigh;
};

// The three riders' gains, shared by the channels, and the block's constants.
struct Riders {
  int32_t low, middle, high;
  int32_t raiseFactor, lowerLow, lowerUpper, threshold, rangeLimit, outerCeiling;
};

// One value of one channel: split, ride, limit, keep the bands, mix.
template <int32_t midShift>
inline __attribute__((always_inline)) void levelValue(int16_t* samples, int32_t i,
                                                      ChannelPath& p, Riders& r) {
  int32_t low, middle, high;
  splitValue(p.filter, midShift, samples[i], low, middle, high);
  low = rideValue(low, r.low, r.lowerLow, r.threshold);
  middle = rideValue(middle, r.middle, r.lowerUpper, r.threshold);
  high = rideValue(high, r.high, r.lowerUpper, r.threshold);
  low = limitValue(low, p.limiterLow, limiterFloor, recoveryFactor);
  middle = limitValue(middle, p.limiterMiddle, limiterFloor, recoveryFactor);
  high = limitValue(high, p.limiterHigh, limiterFloor, recoveryFactor);
  lowBand[i] = low;
  midBand[i] = middle;
  highBand[i] = high;
  samples[i] = mixBandValues(low, middle, high);
}

ChannelPath loadChannel(int c) {
  return {splitFilters[c], limiterGain[bandLow][c], limiterGain[bandMiddle][c],
          limiterGain[bandHigh][c]};
}

void storeChannel(int c, const ChannelPath& p) {
  splitFilters[c] = p.filter;
  limiterGain[bandLow][c] = p.limiterLow;
  limiterGain[bandMiddle][c] = p.limiterMiddle;
  limiterGain[bandHigh][c] = p.limiterHigh;
}

// The riders start from the magnitude of each stored gain, as rideBandGain does.
int32_t storedMagnitude(int band) {
  int32_t g = levellerSettings.bandGain[band].load(std::memory_order_relaxed);
  return g < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(g)) : g;
}

template <int channelCount>
void levelBlock(int16_t* samples, int32_t frameCount) {
  const GainStagePlan plan = planGainStage();
  Riders r = {storedMagnitude(bandLow), storedMagnitude(bandMiddle), storedMagnitude(bandHigh),
              plan.preset.raiseFactor, plan.preset.lowerFactorLow, plan.preset.lowerFactorUpper,
              plan.preset.threshold, plan.rangeLimit, plan.outerCeiling};
  ChannelPath first = loadChannel(0);
  ChannelPath second = channelCount == 2 ? loadChannel(1) : ChannelPath{};

  for (int32_t frame = 0; frame < frameCount; ++frame) {
    if ((frame & 7) == 0) {  // the raise at the first value of every 8th frame
      raiseBandGain(r.low, r.outerCeiling, r.rangeLimit, r.raiseFactor);
      raiseBandGain(r.middle, middleCeiling, r.rangeLimit, r.raiseFactor);
      raiseBandGain(r.high, r.outerCeiling, r.rangeLimit, r.raiseFactor);
    }
    levelValue<1>(samples, frame * channelCount, first, r);
    if (channelCount == 2) levelValue<2>(samples, frame * channelCount + 1, second, r);
  }

  levellerSettings.bandGain[bandLow].store(r.low, std::memory_order_relaxed);
  levellerSettings.bandGain[bandMiddle].store(r.middle, std::memory_order_relaxed);
  levellerSettings.bandGain[bandHigh].store(r.high, std::memory_order_relaxed);
  storeChannel(0, first);
  if (channelCount == 2) storeChannel(1, second);
}

}  // namespace

void levelBlockFused(int16_t* samples, int32_t frameCount, int32_t channelCount) {
  if (channelCount == 2)
    levelBlock<2>(samples, frameCount);
  else
    levelBlock<1>(samples, frameCount);
}
