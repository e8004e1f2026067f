// The gain stage of the reference path (levelBands, rideBandGain, limitBandChannel over the
// work arrays), the preset tables and the limiter gains. Thread: the player's thread in
// processSamples; the choices are read once per block through relaxed loads, no lock.
#include "band_gain.h"

int32_t limiterGain[bandCount][2] = {{q17One, q17One}, {q17One, q17One}, {q17One, q17One}};

namespace {

// Range: the highest gain to which a rider may raise a band, by choice 1..3.
constexpr int32_t rangeLimits[3] = {
    0x80000,   // "12 dB": 4.0
    0x100000,  // "18 dB*": 8.0
    0x200000,  // "24 dB": 16.0
};

// Speed: raise by 1 + 2, 4, 6 or 10 / 131072 every 8th frame; lower by 1 - 40, 66 or
// 92 / 131072 per value beyond the threshold.
constexpr RiderPreset riderPresets[4] = {
    {0x20002, 131032, 131032, 16384},  // "Very soft"
    {0x20004, 131032, 131032, 24576},  // "Soft*"
    {0x20006, 131032, 131006, 28672},  // "Medium"
    {0x2000A, 131006, 130980, 32767},  // "Hard"
};

int32_t choiceOrBuiltIn(const std::atomic<int32_t>& choice, int32_t count, int32_t builtIn) {
  int32_t value = choice.load(std::memory_order_relaxed);
  return value >= 1 && value <= count ? value : builtIn;
}

int32_t saturate32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Bass: how far the low and high gains may rise against the middle gain. For "+3 dB" this is
// g * 1.5 truncated towards zero, which g + g / 2 gives exactly; a ceiling beyond 32 bits (only
// from a hand-edited middle gain) is held at the largest gain rather than wrapped.
int32_t outerCeilingFor(int32_t bass, int32_t middleGain) {
  switch (bass) {
    case 2: return saturate32(static_cast<int64_t>(middleGain) + middleGain / 2);  // "+3 dB"
    case 3: return saturate32(static_cast<int64_t>(middleGain) * 2);               // "+6 dB"
    default: return middleGain;                                                     // "Flat*"
  }
}

}  // namespace

GainStagePlan planGainStage() {
  const LevellerSettings& s = levellerSettings;
  int32_t range = choiceOrBuiltIn(s.range, 3, rangeBuiltIn);
  int32_t speed = choiceOrBuiltIn(s.speed, 4, speedBuiltIn);
  int32_t bass = choiceOrBuiltIn(s.bass, 3, bassBuiltIn);
  int32_t middleGain = s.bandGain[bandMiddle].load(std::memory_order_relaxed);
  return {rangeLimits[range - 1], riderPresets[speed - 1], outerCeilingFor(bass, middleGain)};
}

void rideBandGain(int32_t frameCount, int32_t channelCount, int32_t& gain, int32_t ceiling,
                  int32_t* values, int32_t lowerFactor, int32_t raiseFactor, int32_t limit,
                  int32_t threshold) {
  // The magnitude, in unsigned arithmetic so that even the most negative word is defined.
  int32_t g = gain < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(gain)) : gain;
  int32_t total = frameCount * channelCount;
  if (total > 0) {
    // Every 8th frame: every 8th value of a mono block, every 16th of a stereo one.
    int32_t raiseMask = (4 << channelCount) - 1;
    for (int32_t i = 0; i < total; ++i) {
      if ((i & raiseMask) == 0) raiseBandGain(g, ceiling, limit, raiseFactor);
      values[i] = rideValue(values[i], g, lowerFactor, threshold);
    }
  }
  gain = g;
}

void limitBandChannel(int32_t frameCount, int32_t channelCount, int32_t channel, int32_t& gain,
                      int32_t floor, int32_t* values, int32_t recovery) {
  int32_t g = gain;
  int32_t total = frameCount * channelCount;
  for (int32_t i = channel; i < total; i += channelCount)
    values[i] = limitValue(values[i], g, floor, recovery);
  gain = g;
}

void levelBands(int32_t frameCount, int32_t channelCount) {
  GainStagePlan plan = planGainStage();
  const RiderPreset& p = plan.preset;
  int32_t* bands[bandCount] = {lowBand, midBand, highBand};
  const int32_t ceilings[bandCount] = {plan.outerCeiling, middleCeiling, plan.outerCeiling};
  const int32_t lowerFactors[bandCount] = {p.lowerFactorLow, p.lowerFactorUpper,
                                           p.lowerFactorUpper};
  for (int band = 0; band < bandCount; ++band) {
    int32_t g = levellerSettings.bandGain[band].load(std::memory_order_relaxed);
    rideBandGain(frameCount, channelCount, g, ceilings[band], bands[band], lowerFactors[band],
                 p.raiseFactor, plan.rangeLimit, p.threshold);
    levellerSettings.bandGain[band].store(g, std::memory_order_relaxed);
  }
  for (int band = 0; band < bandCount; ++band) {
    limitBandChannel(frameCount, channelCount, 0, limiterGain[band][0], limiterFloor,
                     bands[band], recoveryFactor);
    if (channelCount == 2)
      limitBandChannel(frameCount, channelCount, 1, limiterGain[band][1], limiterFloor,
                       bands[band], recoveryFactor);
  }
}
