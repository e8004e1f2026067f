// The one-pass form of split, levelBands and mix (see fused_block.h), for the i686 build, whose
// baseline has no SSE2; fused_block_sse2.cpp has the form for x86-64. Thread: the player's
// thread in processSamples. The choices are read once per block by planGainStage; every gain
// and filter lives in locals for the block and is stored back at its end.
//
// Why it is shaped as it is (the hot loop runs once per value):
// - Values and gains are held in register-wide integers (Word): on x86-64 this spares a sign
//   extension before every 64-bit multiply; on i686 a Word is 32 bits and the products stay
//   one 32x32->64 multiply. Every quantity fits 32 bits where the reference keeps it in 32
//   bits, and the few places where the reference wraps (a raise or a recovery of an out-of-range
//   gain, a limiter product beyond 32 bits) truncate explicitly, so the results are the same.
// - Lowerings, limiter cuts and recoveries are rare in music (well under 1 in 50 values), so
//   they are branches marked unlikely, off the straight path.
// - The raise happens at the first value of every 8th frame: the frame loop runs in groups of
//   8 frames with the raise before each group, so no per-value test remains.
// - The mix runs as a second pass over the work arrays (which are kept anyway); in the first
//   pass it would add registers to a loop that is already short of them.
#include "fused_block.h"

#ifndef __x86_64__
#include "band_gain.h"
#include "band_split.h"

namespace {

using Word = intptr_t;

// Q17 product of two values that fit 32 bits: one 64-bit multiply on x86-64, one 32x32->64
// multiply on i686. The caller truncates to 32 bits where the product may exceed them.
inline Word q17(Word a, Word g) {
  return static_cast<Word>((static_cast<int64_t>(a) * static_cast<int64_t>(g)) >> 17);
}

// q17Product's wrap to 32 bits, for the rare steps whose result may leave 32 bits.
inline Word q17Wrapped(Word a, Word g) {
  return q17Product(static_cast<int32_t>(a), static_cast<int32_t>(g));
}

struct SplitState {
  Word lowStage1, lowStage2, midStage1, midStage2;
};

// What one channel carries through the pass: its split filters and its three limiter gains.
// `recovering` is true whenever one of the gains lies below 1.0 (and may be true a little
// longer), so that one test per value stands for the three recovery tests.
struct ChannelPath {
  SplitState filter;
  Word limiterLow, limiterMiddle, limiterHigh;
  bool recovering;
};

// The three riders' gains, shared by the channels, and the block's constants.
struct Riders {
  Word low, middle, high;
  Word raiseFactor, lowerLow, lowerUpper, threshold, rangeLimit, outerCeiling;
  Word thresholdSpan;  // 2 * threshold
};

// A rider's value: scaled by the gain, which is lowered once the scaled value lies beyond the
// threshold (|v| > threshold as one unsigned comparison). |x| < 2^17 and |g| <= 2^31, so the
// scaled value and the lowered gain fit 32 bits.
inline Word rideBandValue(Word x, Word& g, Word lowerFactor, const Riders& r) {
  Word v = q17(x, g);
  if (__builtin_expect(static_cast<uintptr_t>(v + r.threshold) > static_cast<uintptr_t>(r.thresholdSpan), 0))
    g = q17(g, lowerFactor);
  return v;
}

// A limiter's recovery towards 1.0, before each value of its channel.
inline void recoverLimiterGain(Word& g) {
  if (g < limiterFloor) g = q17Wrapped(g, recoveryFactor);
}

// A limiter's value after its recovery, as limitValue in band_gain.h: a cut of the gain when
// the product reaches +-32000. The product is judged and kept in its low 32 bits, as the
// reference keeps it. The result lies within -32000..32000.
inline int32_t limitBandValue(Word x, Word& g, bool& recovering) {
  int32_t v = static_cast<int32_t>(q17(x, g));
  if (__builtin_expect(static_cast<uint32_t>(v) + (limiterPeak - 1) > 2u * (limiterPeak - 1), 0)) {
    bool positive = v > 0;
    g = limiterGainFor(positive ? static_cast<int64_t>(x) : -static_cast<int64_t>(x));
    v = positive ? limiterPeak : -limiterPeak;
    recovering = true;
  }
  return v;
}

// One value of one channel: split, ride, limit, keep the bands; the mix follows in its own
// pass over the work arrays, where it vectorises.
template <int midShift>
inline __attribute__((always_inline)) void levelValue(const int16_t* samples, int32_t i,
                                                      ChannelPath& p, Riders& r) {
  SplitState& f = p.filter;
  Word x = samples[i];
  f.lowStage1 += (x - f.lowStage1) >> 4;
  f.lowStage2 += (f.lowStage1 - f.lowStage2) >> 4;
  Word residual = x - f.lowStage2;
  f.midStage1 += (residual - f.midStage1) >> 2;
  f.midStage2 += (f.midStage1 - f.midStage2) >> midShift;

  Word low = rideBandValue(f.lowStage2, r.low, r.lowerLow, r);
  Word middle = rideBandValue(f.midStage2, r.middle, r.lowerUpper, r);
  Word high = rideBandValue(residual - f.midStage2, r.high, r.lowerUpper, r);
  if (p.recovering) {  // in runs after a cut: predictable
    recoverLimiterGain(p.limiterLow);
    recoverLimiterGain(p.limiterMiddle);
    recoverLimiterGain(p.limiterHigh);
    p.recovering = p.limiterLow < limiterFloor || p.limiterMiddle < limiterFloor ||
                   p.limiterHigh < limiterFloor;
  }
  lowBand[i] = limitBandValue(low, p.limiterLow, p.recovering);
  midBand[i] = limitBandValue(middle, p.limiterMiddle, p.recovering);
  highBand[i] = limitBandValue(high, p.limiterHigh, p.recovering);
}

// The mix of the limited bands: each lies within +-32000, so the sum is taken in 32 bits.
void mixLimitedBands(int16_t* samples, int32_t total) {
  for (int32_t j = 0; j < total; ++j) {
    int32_t s = (lowBand[j] + midBand[j] + highBand[j]) >> 1;
    s = s > 32767 ? 32767 : s;
    s = s < -32768 ? -32768 : s;
    samples[j] = static_cast<int16_t>(s);
  }
}

template <int channelCount>
inline __attribute__((always_inline)) void levelFrame(const int16_t* samples, int32_t i,
                                                      ChannelPath& first, ChannelPath& second,
                                                      Riders& r) {
  levelValue<1>(samples, i, first, r);
  if (channelCount == 2) levelValue<2>(samples, i + 1, second, r);
}

ChannelPath loadChannel(int c) {
  const SplitFilterState& f = splitFilters[c];
  return {{f.lowStage1, f.lowStage2, f.midStage1, f.midStage2},
          limiterGain[bandLow][c], limiterGain[bandMiddle][c], limiterGain[bandHigh][c],
          true};
}

void storeChannel(int c, const ChannelPath& p) {
  const SplitState& f = p.filter;
  splitFilters[c] = {static_cast<int32_t>(f.lowStage1), static_cast<int32_t>(f.lowStage2),
                     static_cast<int32_t>(f.midStage1), static_cast<int32_t>(f.midStage2)};
  limiterGain[bandLow][c] = static_cast<int32_t>(p.limiterLow);
  limiterGain[bandMiddle][c] = static_cast<int32_t>(p.limiterMiddle);
  limiterGain[bandHigh][c] = static_cast<int32_t>(p.limiterHigh);
}

// The riders start from the magnitude of each stored gain, as rideBandGain does (the most
// negative word stays itself).
Word storedMagnitude(int band) {
  int32_t g = levellerSettings.bandGain[band].load(std::memory_order_relaxed);
  return g < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(g)) : g;
}

// The raise of a rider, as raiseBandGain; an out-of-range (negative) gain wraps as there.
inline void raiseGain(Word& g, Word ceiling, Word limit, Word raiseFactor) {
  if (g < ceiling && g < limit) g = q17Wrapped(g, raiseFactor);
}

template <int channelCount>
void levelBlock(int16_t* samples, int32_t frameCount) {
  const GainStagePlan plan = planGainStage();
  Riders r = {storedMagnitude(bandLow), storedMagnitude(bandMiddle), storedMagnitude(bandHigh),
              plan.preset.raiseFactor, plan.preset.lowerFactorLow, plan.preset.lowerFactorUpper,
              plan.preset.threshold, plan.rangeLimit, plan.outerCeiling,
              2 * static_cast<Word>(plan.preset.threshold)};
  ChannelPath first = loadChannel(0);
  ChannelPath second = channelCount == 2 ? loadChannel(1) : ChannelPath{};

  for (int32_t group = 0; group < frameCount; group += 8) {
    raiseGain(r.low, r.outerCeiling, r.rangeLimit, r.raiseFactor);
    raiseGain(r.middle, middleCeiling, r.rangeLimit, r.raiseFactor);
    raiseGain(r.high, r.outerCeiling, r.rangeLimit, r.raiseFactor);
    const int32_t frames = frameCount - group < 8 ? frameCount - group : 8;
    const int32_t base = group * channelCount;
    if (frames == 8) {  // a whole group, unrolled: no loop test between its frames
#pragma GCC unroll 8
      for (int32_t k = 0; k < 8; ++k)
        levelFrame<channelCount>(samples, base + k * channelCount, first, second, r);
    } else {
      for (int32_t k = 0; k < frames; ++k)
        levelFrame<channelCount>(samples, base + k * channelCount, first, second, r);
    }
  }

  mixLimitedBands(samples, frameCount * channelCount);

  levellerSettings.bandGain[bandLow].store(static_cast<int32_t>(r.low), std::memory_order_relaxed);
  levellerSettings.bandGain[bandMiddle].store(static_cast<int32_t>(r.middle), std::memory_order_relaxed);
  levellerSettings.bandGain[bandHigh].store(static_cast<int32_t>(r.high), std::memory_order_relaxed);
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

#endif  // !__x86_64__
