// The gain stage between split and mix: the slow riders of the three band gains (shared by the
// channels) and the fast limiters of the six limiter gains (per band and channel), the preset
// tables that the three choices select, and the plan that one block is processed with.
// Thread: whichever thread levels the state's blocks; no lock.
#pragma once
#include <stdint.h>

#include "leveller_choices.h"
#include "q17.h"

struct LevellerCore;

// Band indexes of the band gains and of the limiter gains.
constexpr int bandLow = 0;
constexpr int bandMiddle = 1;
constexpr int bandHigh = 2;
constexpr int bandCount = 3;

// Built-in choices: the ones whose labels carry the asterisk in the dialog.
constexpr int32_t rangeBuiltIn = rangeChoices.builtIn;
constexpr int32_t speedBuiltIn = speedChoices.builtIn;
constexpr int32_t bassBuiltIn = bassChoices.builtIn;

// The three choices that a block is levelled with, as a host hands them in (the plug-in reads
// its LevellerSettings once per block). A value outside its choices counts as the built-in one.
struct LevellerChoices {
  int32_t range = rangeBuiltIn;
  int32_t speed = speedBuiltIn;
  int32_t bass = bassBuiltIn;
};

// One row of the Speed ("Compression") table; every factor is Q17.
struct RiderPreset {
  int32_t raiseFactor;        // applied every 8th frame while a gain is below its bounds
  int32_t lowerFactorLow;     // low band: applied after each value beyond the threshold
  int32_t lowerFactorUpper;   // middle and high bands
  int32_t threshold;          // band value, compared strictly
};

// What one block is processed with: the limits of the choices, and the ceiling that the middle
// gain gives the low and high bands at the block's start.
struct GainStagePlan {
  int32_t rangeLimit;    // Q17: no gain is raised at or above it
  RiderPreset preset;
  int32_t outerCeiling;  // Q17: no low or high gain is raised at or above it
};

// The middle band's own ceiling, 128.0: above every rangeLimit, so range alone bounds it.
constexpr int32_t middleCeiling = 0x1000000;
constexpr int32_t limiterFloor = q17One;       // limiter gains recover up to 1.0
constexpr int32_t recoveryFactor = 0x20041;    // 1 + 65/131072 per value of the channel
constexpr int32_t limiterPeak = 32000;         // band values end within -32000..32000

// The limits of the choices, and the outer ceiling from the middle gain as it stands.
GainStagePlan planGainStage(LevellerChoices choices, int32_t middleGain);

// What each band's rider works with under a plan: the middle band has its own ceiling and the
// Speed row's upper lowering; the low and high bands the outer ceiling, the low band its own
// lowering, the high band the upper one. Both the reference path and the kernels take it here.
struct BandPlans {
  int32_t ceiling[bandCount];      // Q17: no gain is raised at or above it
  int32_t lowerFactor[bandCount];  // Q17: applied after each value beyond the threshold
};
static inline BandPlans planBands(const GainStagePlan& plan) {
  const RiderPreset& p = plan.preset;
  return {{plan.outerCeiling, middleCeiling, plan.outerCeiling},
          {p.lowerFactorLow, p.lowerFactorUpper, p.lowerFactorUpper}};
}

// The highest band gain that the riders can reach from any gain at or below it, under any
// choices: 2097310, one raise of "Hard" from just below the "24 dB" limit.
int32_t highestBandGain();

// A learnt band gain that nothing stored gives: 2.0, which leaves a band at its input level
// after the halving mix.
constexpr int32_t unlearntBandGain = 0x40000;

// A learnt band gain brought in from outside (plugin.ini, a host's saved state): below 1.0 it
// is read as 1.0; above what the riders can reach (a hand edit or a damaged file, which would
// mute loud passages) as the highest they can reach.
int32_t boundedBandGain(int32_t gain);

// The gain stage over the state's work arrays at value indexes firstValue..endValue-1 of a
// block of 1 or 2 channels (both whole frames). The raise cadence counts from index 0 of the
// work arrays, which is the first value of the block, so consecutive ranges give what one
// range over them gives. With an empty range the riders store their gains' magnitudes.
void levelBands(LevellerCore* state, const GainStagePlan& plan, int32_t channelCount,
                int32_t firstValue, int32_t endValue);

// One band's rider over value indexes 0..frameCount*channelCount-1; stores |gain| back even
// when there are no values. channelCount 1 or 2.
void rideBandGain(int32_t frameCount, int32_t channelCount, int32_t& gain, int32_t ceiling,
                  int32_t* values, int32_t lowerFactor, int32_t raiseFactor, int32_t limit,
                  int32_t threshold);
// One band's limiter on one channel: value indexes channel, channel + channelCount, ...
void limitBandChannel(int32_t frameCount, int32_t channelCount, int32_t channel, int32_t& gain,
                      int32_t floor, int32_t* values, int32_t recovery);

// The raise of a rider, at the first value of every 8th frame.
static inline void raiseBandGain(int32_t& g, int32_t ceiling, int32_t limit, int32_t raiseFactor) {
  if (g < ceiling && g < limit) g = q17Product(g, raiseFactor);
}

// One value through a rider: scaled by the gain, which is lowered once the scaled value lies
// beyond the threshold (so the value that triggers a lowering is not itself lowered).
static inline int32_t rideValue(int32_t x, int32_t& g, int32_t lowerFactor, int32_t threshold) {
  int32_t v = q17Product(x, g);
  if (beyond(v, threshold)) g = q17Product(g, lowerFactor);
  return v;
}

// One value through a limiter: the gain recovers towards the floor, and a value that the gain
// lifts to the limit is written at the limit while the gain is cut to bring it there
// (g = 4194304000 / x at +32000 or above, 4194304000 / -x at -32000 or below).
static inline int32_t limitValue(int32_t x, int32_t& g, int32_t floor, int32_t recovery) {
  if (g < floor) g = q17Product(g, recovery);  // after a cut: taken for hundreds of values
  int32_t v = q17Product(x, g);
  if (beyond(v, limiterPeak - 1)) {
    bool positive = v > 0;
    g = limiterGainFor(positive ? static_cast<int64_t>(x) : -static_cast<int64_t>(x));
    v = positive ? limiterPeak : -limiterPeak;
  }
  return v;
}
