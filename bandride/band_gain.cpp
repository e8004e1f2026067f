// The gain stage of the reference path (levelBands, rideBandGain, limitBandChannel over a
// state's work arrays) and the preset tables. Thread: whichever thread levels the state's
// blocks; the band gains are relaxed atomics (see leveller.h), no lock.
#include "band_gain.h"

#include "leveller.h"

namespace {

// Range: the highest gain to which a rider may raise a band, by choice (leveller_choices.h).
constexpr int32_t rangeLimits[rangeChoices.count] = {
    0x80000,   // "12 dB": 4.0
    0x100000,  // "18 dB*": 8.0
    0x200000,  // "24 dB": 16.0
};

// Speed: raise by 1 + 2, 4, 6 or 10 / 131072 every 8th frame; lower by 1 - 40, 66 or
// 92 / 131072 per value beyond the threshold.
constexpr RiderPreset riderPresets[speedChoices.count] = {
    {0x20002, 131032, 131032, 16384},  // "Very soft"
    {0x20004, 131032, 131032, 24576},  // "Soft*"
    {0x20006, 131032, 131006, 28672},  // "Medium"
    {0x2000A, 131006, 130980, 32767},  // "Hard"
};

int32_t choiceOrBuiltIn(int32_t choice, int32_t count, int32_t builtIn) {
  return choice >= 1 && choice <= count ? choice : builtIn;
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

// A rider over value indexes first..end-1 of a band; the raise comes at every index that is a
// multiple of 8 frames, counted from index 0.
void rideBandRange(int32_t first, int32_t end, int32_t channelCount, int32_t& gain,
                   int32_t ceiling, int32_t* values, int32_t lowerFactor, int32_t raiseFactor,
                   int32_t limit, int32_t threshold) {
  int32_t g = q17Magnitude(gain);
  // Every 8th frame: every 8th value of a mono block, every 16th of a stereo one.
  const int32_t raiseMask = (4 << channelCount) - 1;
  for (int32_t i = first; i < end; ++i) {
    if ((i & raiseMask) == 0) raiseBandGain(g, ceiling, limit, raiseFactor);
    values[i] = rideValue(values[i], g, lowerFactor, threshold);
  }
  gain = g;
}

// Returns the lowest gain that any of its values left (INT32_MAX when there are none), as the
// kernels' value-by-value form tracks it.
int32_t limitBandRange(int32_t first, int32_t end, int32_t channelCount, int32_t channel,
                       int32_t& gain, int32_t floor, int32_t* values, int32_t recovery) {
  int32_t g = gain, lowest = INT32_MAX;
  for (int32_t i = first + channel; i < end; i += channelCount) {
    values[i] = limitValue(values[i], g, floor, recovery);
    lowest = g < lowest ? g : lowest;
  }
  gain = g;
  return lowest;
}

}  // namespace

GainStagePlan planGainStage(LevellerChoices choices, int32_t middleGain) {
  int32_t range = choiceOrBuiltIn(choices.range, rangeChoices.count, rangeBuiltIn);
  int32_t speed = choiceOrBuiltIn(choices.speed, speedChoices.count, speedBuiltIn);
  int32_t bass = choiceOrBuiltIn(choices.bass, bassChoices.count, bassBuiltIn);
  return {rangeLimits[range - 1], riderPresets[speed - 1], outerCeilingFor(bass, middleGain)};
}

// A raise is taken only below the range limit and carries a gain at most one step past it,
// and a lowering only lowers; so the top is the largest raise from just below the largest limit.
int32_t highestBandGain() {
  int32_t highest = 0;
  for (int32_t limit : rangeLimits)
    for (const RiderPreset& p : riderPresets) {
      int32_t raised = q17Product(limit - 1, p.raiseFactor);
      highest = raised > highest ? raised : highest;
    }
  return highest;
}

int32_t boundedBandGain(int32_t gain) {
  if (gain < q17One) return q17One;
  const int32_t highest = highestBandGain();
  return gain > highest ? highest : gain;
}

void rideBandGain(int32_t frameCount, int32_t channelCount, int32_t& gain, int32_t ceiling,
                  int32_t* values, int32_t lowerFactor, int32_t raiseFactor, int32_t limit,
                  int32_t threshold) {
  rideBandRange(0, frameCount * channelCount, channelCount, gain, ceiling, values, lowerFactor,
                raiseFactor, limit, threshold);
}

void limitBandChannel(int32_t frameCount, int32_t channelCount, int32_t channel, int32_t& gain,
                      int32_t floor, int32_t* values, int32_t recovery) {
  limitBandRange(0, frameCount * channelCount, channelCount, channel, gain, floor, values,
                 recovery);
}

void levelBands(LevellerCore* state, const GainStagePlan& plan, int32_t channelCount,
                int32_t firstValue, int32_t endValue) {
  const RiderPreset& p = plan.preset;
  int32_t* bands[bandCount] = {state->lowBand, state->midBand, state->highBand};
  const BandPlans bandPlans = planBands(plan);
  for (int band = 0; band < bandCount; ++band) {
    int32_t g = state->bandGain[band].load(std::memory_order_relaxed);
    rideBandRange(firstValue, endValue, channelCount, g, bandPlans.ceiling[band], bands[band],
                  bandPlans.lowerFactor[band], p.raiseFactor, plan.rangeLimit, p.threshold);
    state->bandGain[band].store(g, std::memory_order_relaxed);
  }
  int32_t& lowest = state->lowestLimiterGain;
  for (int band = 0; band < bandCount; ++band) {
    for (int channel = 0; channel < channelCount; ++channel) {
      int32_t low = limitBandRange(firstValue, endValue, channelCount, channel,
                                   state->limiterGain[band][channel], limiterFloor, bands[band],
                                   recoveryFactor);
      lowest = low < lowest ? low : lowest;
    }
  }
}
