// The vector kernel for x86: the split into the state's work arrays, then each band's rider
// and limiters over its array, then the mix. Included by kernel_sse2.cpp (compiled for SSE2)
// and kernel_avx2.cpp (compiled for AVX2, which also brings SSE4.1), each of which gets its own
// copy; the few steps that differ test the ISA macros.
// Thread: whichever thread levels the state's blocks. The block's plan comes in; gains and
// filters live in locals for the slice and are stored back at its end.
//
// Why it is shaped as it is:
// - The split is a serial recurrence in time, so only the channels run side by side: a
//   stereo frame's two channels are two lanes of one vector.
// - Within a group of 8 frames (the span between two raises) a rider's gain changes only when
//   a value lies beyond the threshold, and a limiter's gain only when it is recovering or cut;
//   in music neither happens in most groups. So each group is done four values at a time with
//   the gains held constant, and kept only if a vector check finds no lowering and no cut;
//   otherwise it is redone value by value from the untouched split values. Groups whose gains
//   are unusual (a negative rider gain, a limiter gain below 1.0 or far above it) take the
//   value-by-value form directly.
// - Bands are independent within a block (the reference path runs them one after the other),
//   so each band's pass reads and writes only its own array.
// - A block handed in pieces arrives as consecutive ranges of its frames; a range that starts
//   inside a group of 8 frames finishes that group value by value, without the raise.
#pragma once
#include <immintrin.h>
#include <string.h>

#include "leveller.h"

namespace {

// The steps are forced inline so that each pass is one loop with its constants in registers.
#define PLIVOX_INLINE inline __attribute__((always_inline))

// One stereo frame of the split, both channels at once: lane 0 is the first channel, lane 1
// the second (lanes 2 and 3 carry nothing of use). The second channel's middle stage shifts by
// 2, the first's by 1: AVX2 shifts each lane by its own count; without it, doubling lane 0's
// difference before a common shift by 2 gives the shift by 1 exactly (the differences are far
// below 2^30).
struct StereoSplit {
  __m128i s1, s2, m1, m2;
};

PLIVOX_INLINE void splitStereoFrame(StereoSplit& f, __m128i x, __m128i& low, __m128i& middle,
                                    __m128i& high) {
  f.s1 = _mm_add_epi32(f.s1, _mm_srai_epi32(_mm_sub_epi32(x, f.s1), 4));
  f.s2 = _mm_add_epi32(f.s2, _mm_srai_epi32(_mm_sub_epi32(f.s1, f.s2), 4));
  __m128i residual = _mm_sub_epi32(x, f.s2);
  f.m1 = _mm_add_epi32(f.m1, _mm_srai_epi32(_mm_sub_epi32(residual, f.m1), 2));
  __m128i t = _mm_sub_epi32(f.m1, f.m2);
#ifdef __AVX2__
  f.m2 = _mm_add_epi32(f.m2, _mm_srav_epi32(t, _mm_setr_epi32(1, 2, 1, 2)));
#else
  const __m128i firstLane = _mm_setr_epi32(-1, 0, 0, 0);
  f.m2 = _mm_add_epi32(f.m2, _mm_srai_epi32(_mm_add_epi32(t, _mm_and_si128(t, firstLane)), 2));
#endif
  low = f.s2;
  middle = f.m2;
  high = _mm_sub_epi32(residual, f.m2);
}

// Lanes 0 and 1 of v into to[0] and to[1], at any alignment. As a float pair's store (movlps):
// on i686 the compiler moves a 64-bit integer lane through a pair of general registers.
PLIVOX_INLINE void storeTwoValues(int32_t* to, __m128i v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(v));
}

// The split of stereo frames into the work arrays from value index firstValue on, one frame
// per step, each band's two values stored at once. The filters' recurrence is the critical
// path, so the step keeps its live vectors within the 8 registers of i686 (and in a function
// of its own, so that nothing of the band passes competes for them).
__attribute__((noinline)) void splitStereo(LevellerState* state, const int16_t* samples,
                                          int32_t frameCount, int32_t firstValue) {
  const SplitFilterState& a = state->splitFilters[0];
  const SplitFilterState& b = state->splitFilters[1];
  int32_t* const lowBand = state->lowBand + firstValue;
  int32_t* const midBand = state->midBand + firstValue;
  int32_t* const highBand = state->highBand + firstValue;
  StereoSplit f = {_mm_setr_epi32(a.lowStage1, b.lowStage1, 0, 0),
                   _mm_setr_epi32(a.lowStage2, b.lowStage2, 0, 0),
                   _mm_setr_epi32(a.midStage1, b.midStage1, 0, 0),
                   _mm_setr_epi32(a.midStage2, b.midStage2, 0, 0)};
  for (int32_t i = 0; i < 2 * frameCount; i += 2) {
    int32_t pair;
    memcpy(&pair, samples + i, sizeof pair);
    __m128i x = _mm_cvtsi32_si128(pair);
    __m128i low, middle, high;
    splitStereoFrame(f, _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), low, middle, high);
    storeTwoValues(lowBand + i, low);
    storeTwoValues(midBand + i, middle);
    storeTwoValues(highBand + i, high);
  }
  int32_t lane[4][2];
  storeTwoValues(lane[0], f.s1);
  storeTwoValues(lane[1], f.s2);
  storeTwoValues(lane[2], f.m1);
  storeTwoValues(lane[3], f.m2);
  for (int c = 0; c < 2; ++c)
    state->splitFilters[c] = {lane[0][c], lane[1][c], lane[2][c], lane[3][c]};
}

// q17Product of each lane of x with one gain 0 <= g < 2^31, four at a time: the products of
// lanes 0 and 2, then of 1 and 3, each 64 bits, of which bits 17..48 are kept (the low 32 bits
// of the shifted product, as q17Product keeps them). SSE2's pmuludq multiplies unsigned, so a
// negative x counts as x + 2^32, which adds g * 2^32 to the product and g * 2^15 to the kept
// bits; that is taken off again. SSE4.1's pmuldq multiplies signed and needs no amends.
PLIVOX_INLINE __m128i q17Lanes(__m128i x, __m128i g) {
#ifdef __SSE4_1__
  __m128i even = _mm_srli_epi64(_mm_mul_epi32(x, g), 17);
  __m128i odd = _mm_srli_epi64(_mm_mul_epi32(_mm_srli_epi64(x, 32), g), 17);
#else
  __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, g), 17);
  __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), g), 17);
#endif
  __m128 mixed = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd),
                                _MM_SHUFFLE(2, 0, 2, 0));  // lanes 0, 2, 1, 3
  __m128i v = _mm_shuffle_epi32(_mm_castps_si128(mixed), _MM_SHUFFLE(3, 1, 2, 0));
#ifdef __SSE4_1__
  return v;
#else
  return _mm_sub_epi32(v, _mm_and_si128(_mm_srai_epi32(x, 31), _mm_slli_epi32(g, 15)));
#endif
}

// |v| > bound for 0 <= bound < 2^30, as beyond() in q17.h: (unsigned)(v + bound) >
// 2 * bound, made a signed comparison by moving both sides down by 2^31.
struct BoundLanes {
  __m128i shift, span;
  explicit BoundLanes(int32_t bound)
      : shift(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(bound) + 0x80000000u))),
        span(_mm_set1_epi32(static_cast<int32_t>(2u * static_cast<uint32_t>(bound) + 0x80000000u))) {}
};

PLIVOX_INLINE __m128i beyondLanes(__m128i v, const BoundLanes& b) {
  return _mm_cmpgt_epi32(_mm_add_epi32(v, b.shift), b.span);
}

// A limiter gain that the vector form takes: 1.0 <= g < 1.25, so that g - 1.0 fits a signed
// 16-bit word. No recovery happens at or above 1.0.
PLIVOX_INLINE bool plainLimiterGain(int32_t g) {
  return g >= limiterFloor && g - limiterFloor < 0x8000;
}

// One band of one block: the raise before each group of 8 frames, then the group's rider and
// limiter steps.
struct BandPass {
  int32_t* values;
  int32_t rider;        // the rider's gain, from its stored magnitude
  int32_t ceiling, rangeLimit, raiseFactor, lowerFactor, threshold;
  int32_t* limiters;    // the state's limiterGain[band], one per channel
  int32_t lowestLimiter;  // the state's lowestLimiterGain: only the value-by-value form cuts
};

// The group of `count` values at values + base, value by value, as rideBandGain and
// limitBandChannel do it.
template <int channelCount>
void levelGroupByValue(BandPass& b, int32_t base, int32_t count, int32_t limiter[2]) {
  for (int32_t k = 0; k < count; ++k) {
    int32_t v = rideValue(b.values[base + k], b.rider, b.lowerFactor, b.threshold);
    int32_t& g = limiter[k % channelCount];
    b.values[base + k] = limitValue(v, g, limiterFloor, recoveryFactor);
    b.lowestLimiter = g < b.lowestLimiter ? g : b.lowestLimiter;
  }
}

// The 8 frames at values + base four values at a time with every gain constant. Returns false,
// with nothing written, when a value would lower the rider or cut a limiter.
//
// With a limiter gain of 1.0 + d (0 <= d < 2^15) and a ridden value |v| <= threshold < 2^15,
// q17Product(v, 1.0 + d) is v + (v * d >> 17) exactly, and v * d is one pmaddwd: v's low word
// is v itself, its high word meets a zero. Such a value stays below threshold * 1.25 + 1 in
// magnitude, so under a low threshold no limiter can cut and that test is left out.
template <int channelCount, bool limiterMayCut>
PLIVOX_INLINE bool levelGroupByVector(const BandPass& b, int32_t base, __m128i limiterDelta,
                                      const BoundLanes& threshold, const BoundLanes& peak) {
  constexpr int vectors = 2 * channelCount;  // 8 frames of 1 or 2 values
  const __m128i g = _mm_set1_epi32(b.rider);
  __m128i out[vectors];
  __m128i refused = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int k = 0; k < vectors; ++k) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.values + base + 4 * k));
    __m128i v = q17Lanes(x, g);
    refused = _mm_or_si128(refused, beyondLanes(v, threshold));
    v = _mm_add_epi32(v, _mm_srai_epi32(_mm_madd_epi16(v, limiterDelta), 17));
    if (limiterMayCut) refused = _mm_or_si128(refused, beyondLanes(v, peak));
    out[k] = v;
  }
  if (_mm_movemask_epi8(refused) != 0) return false;
#pragma GCC unroll 4
  for (int k = 0; k < vectors; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.values + base + 4 * k), out[k]);
  return true;
}

// Whether the vector form takes the next group, and its limiter gains as pmaddwd factors
// (1.0 + d: d in the low word of each lane, lanes alternating between the channels). The
// limiter gains change only in groups taken value by value, so this is renewed only after one.
struct LimiterLanes {
  bool plain;
  __m128i delta;
};

template <int channelCount>
PLIVOX_INLINE LimiterLanes limiterLanes(const int32_t limiter[2], int32_t threshold) {
  const int32_t second = channelCount == 2 ? limiter[1] : limiter[0];
  // The vector form needs a threshold below 2^15 (the pmaddwd above): every preset's is.
  const bool plain = threshold < 0x8000 && plainLimiterGain(limiter[0]) && plainLimiterGain(second);
  // Wrapping differences: a gain far from 1.0 never takes the vector form, but its difference
  // is formed all the same and must not overflow.
  const int32_t d0 = static_cast<int32_t>(static_cast<uint32_t>(limiter[0]) - limiterFloor);
  const int32_t d1 = static_cast<int32_t>(static_cast<uint32_t>(second) - limiterFloor);
  return {plain, _mm_setr_epi32(d0, d1, d0, d1)};
}

// Frames firstFrame..endFrame-1 of the slice. The raises come at every 8th frame of the slice,
// so a range that starts inside a group first finishes that group without one.
template <int channelCount, bool limiterMayCut>
PLIVOX_INLINE void levelBand(BandPass& b, int32_t firstFrame, int32_t endFrame) {
  int32_t limiter[2] = {b.limiters[0], channelCount == 2 ? b.limiters[1] : 0};
  const BoundLanes threshold(b.threshold), peak(limiterPeak - 1);
  int32_t frame = firstFrame;
  if (frame % 8 != 0) {
    const int32_t groupEnd = (frame | 7) + 1 < endFrame ? (frame | 7) + 1 : endFrame;
    levelGroupByValue<channelCount>(b, frame * channelCount, (groupEnd - frame) * channelCount,
                                    limiter);
    frame = groupEnd;
  }
  LimiterLanes lanes = limiterLanes<channelCount>(limiter, b.threshold);
  for (; frame + 8 <= endFrame; frame += 8) {
    raiseBandGain(b.rider, b.ceiling, b.rangeLimit, b.raiseFactor);
    const int32_t base = frame * channelCount;
    if (lanes.plain && b.rider >= 0 &&
        levelGroupByVector<channelCount, limiterMayCut>(b, base, lanes.delta, threshold, peak))
      continue;
    levelGroupByValue<channelCount>(b, base, 8 * channelCount, limiter);
    lanes = limiterLanes<channelCount>(limiter, b.threshold);
  }
  if (frame < endFrame) {  // a last, shorter group
    raiseBandGain(b.rider, b.ceiling, b.rangeLimit, b.raiseFactor);
    levelGroupByValue<channelCount>(b, frame * channelCount, (endFrame - frame) * channelCount,
                                    limiter);
  }
  b.limiters[0] = limiter[0];
  if (channelCount == 2) b.limiters[1] = limiter[1];
}

// The mix of the limited bands: each lies within +-32000, so the sum is taken in 32 bits, and
// the clip to 16 bits is a saturating pack.
PLIVOX_INLINE void mixLimitedBands(const LevellerState* state, int16_t* samples, int32_t total,
                                   int32_t firstValue) {
  const int32_t* const lowBand = state->lowBand + firstValue;
  const int32_t* const midBand = state->midBand + firstValue;
  const int32_t* const highBand = state->highBand + firstValue;
  int32_t j = 0;
  for (; j + 8 <= total; j += 8) {
    __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowBand + j)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(midBand + j))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(highBand + j)));
    __m128i b = _mm_add_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowBand + j + 4)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(midBand + j + 4))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(highBand + j + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + j),
                     _mm_packs_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)));
  }
  for (; j < total; ++j) samples[j] = mixBandValues(lowBand[j], midBand[j], highBand[j]);
}

// Frames firstFrame..endFrame-1 of a slice, whose values `samples` holds.
template <int channelCount>
void levelRangeLanes(LevellerState* state, const GainStagePlan& plan, int16_t* samples,
                     int32_t firstFrame, int32_t endFrame) {
  const int32_t firstValue = firstFrame * channelCount;
  const int32_t count = (endFrame - firstFrame) * channelCount;
  if (channelCount == 2)
    splitStereo(state, samples, endFrame - firstFrame, firstValue);
  else
    splitBands(state, samples, endFrame - firstFrame, 1, firstValue);

  const RiderPreset& p = plan.preset;
  int32_t* const bands[bandCount] = {state->lowBand, state->midBand, state->highBand};
  const int32_t ceilings[bandCount] = {plan.outerCeiling, middleCeiling, plan.outerCeiling};
  const int32_t lowerFactors[bandCount] = {p.lowerFactorLow, p.lowerFactorUpper, p.lowerFactorUpper};
  const bool limiterMayCut = p.threshold + p.threshold / 4 + 1 >= limiterPeak;
  for (int band = 0; band < bandCount; ++band) {
    // The riders start from the magnitude of each stored gain, as rideBandGain does (the most
    // negative word stays itself, and so stays out of the vector form).
    int32_t g = q17Magnitude(state->bandGain[band].load(std::memory_order_relaxed));
    BandPass b = {bands[band], g, ceilings[band], plan.rangeLimit, p.raiseFactor,
                  lowerFactors[band], p.threshold, state->limiterGain[band],
                  state->lowestLimiterGain};
    if (limiterMayCut)
      levelBand<channelCount, true>(b, firstFrame, endFrame);
    else
      levelBand<channelCount, false>(b, firstFrame, endFrame);
    state->bandGain[band].store(b.rider, std::memory_order_relaxed);
    state->lowestLimiterGain = b.lowestLimiter;
  }

  mixLimitedBands(state, samples, count, firstValue);
}

}  // namespace

#undef PLIVOX_INLINE
