// The vector kernel for x86: the split into the state's work arrays, then each band's rider
// and limiters over its array, then the mix. Included by kernel_sse2.cpp (compiled for SSE2)
// and kernel_avx2.cpp (compiled for AVX2, which also brings SSE4.1), each of which gets its own
// copy; the few steps that differ test the ISA macros.
// Thread: whichever thread levels the state's blocks. The block's plan comes in; gains and
// filters live in locals for the slice and are stored back at its end.
//
// The bound: each of the split's four stages is a recurrence of three dependent operations per
// frame (difference, shift, sum). On this project's machine (AMD Zen 5 at 3.45 GHz) a vector
// integer operation has a latency of 2 cycles, so one chain of the split takes at least 6
// cycles a step: with a stereo frame's two channels side by side in one vector, 2 values per
// 6 cycles, about 1.15 G values/s on one core (bench_bandride measures that one chain alone:
// 1.12 to 1.27 G). Splitting two segments of a range side by side (see splitStereoRange)
// takes two frames a step, so on 1024-frame blocks (656 steps, the second segment starting 288
// frames early) the split's own bound is about 1.8 G values/s. Reached on 1024-frame stereo
// music (bench/ratios, best of 5 on the shared machine): AVX2 611 M values/s, 0.55 of the
// one-chain bound; SSE2 403 M, 0.37. What is left, by samples of the program counter: the
// split about 45 % of the time at about 7 cycles a step (the recurrence, and up to six stores
// a step against three with one segment), the bands' vector form and the mix about 40 %, the
// value-by-value form 8 % (1.2 % of the values: a group that meets a lowering or a cut
// finishes there, and a limiter recovering from a cut takes it for hundreds of values). Tried
// and left out, bit-exact but no faster: the bands interleaved with the split (the
// out-of-order core gains only 2 to 3 % from running them side by side, as measured with the
// split a whole part ahead), four segments in AVX2's eight lanes (the extra stores and lane
// moves cost more than the steps saved), the split in scalar code (more operations than the
// core issues in the chain's time), the rider product with pmulld, lowerings in vector form.
//
// Why it is shaped as it is:
// - The split is a serial recurrence in time: a stereo frame's two channels are two lanes of
//   one vector, and a long range's second segment two more.
// - A range is levelled a part of up to 4096 frames at a time: the part's split, then its
//   bands and mix group by group, while its work arrays stay in the nearest caches.
// - Within a group of 8 frames (the span between two raises) a rider's gain changes only when
//   a value lies beyond the threshold, and a limiter's gain only when it is recovering or cut;
//   in music neither happens in most groups. So each group is done a vector at a time with
//   the gains held constant, and kept up to the first value that would lower or cut; the rest
//   is redone value by value from the untouched split values. Groups whose gains are unusual
//   (a negative rider gain, a limiter gain below 1.0 or far above it) take the value-by-value
//   form directly.
// - Bands are independent within a block (the reference path runs them one after the other),
//   so each band's steps read and write only its own array.
// - A block handed in pieces arrives as consecutive ranges of its frames; a range that starts
//   inside a group of 8 frames finishes that group value by value, without the raise.
#pragma once
#include <immintrin.h>
#include <string.h>

#include "leveller.h"

namespace {

// The steps are forced inline so that each pass is one loop with its constants in registers.
#define PLIVOX_INLINE inline __attribute__((always_inline))

// The split's filters of both channels, between the steps of a slice: lane 0 is the first
// channel, lane 1 the second; lanes 2 and 3 are the same for a second segment of the range
// (splitStereoRange), and zero otherwise. The second channel's middle stage shifts by 2, the
// first's by 1: AVX2 shifts each lane by its own count. Without it, on x86-64 the middle stage
// runs twice, once with each shift, in m2 (lanes 0 and 2 kept) and m2Slow (lanes 1 and 3
// kept): a blend of the two would lengthen the recurrence, a second copy only widens it.
// i686's 8 registers cannot hold that fifth filter beside the step's temporaries (it would go
// through the stack, on the recurrence); there a first channel's difference is doubled before
// a common shift by 2, which gives the shift by 1 exactly (the differences are far below 2^30).
#if !defined(__AVX2__) && defined(__x86_64__)
#define PLIVOX_MIDDLE_COPY
#endif
struct StereoSplit {
  __m128i s1, s2, m1, m2;
#ifdef PLIVOX_MIDDLE_COPY
  __m128i m2Slow;
#endif
};

// Each filter of f through fn.
template <typename Fn>
PLIVOX_INLINE StereoSplit eachFilter(const StereoSplit& f, Fn fn) {
  StereoSplit r;
  r.s1 = fn(f.s1);
  r.s2 = fn(f.s2);
  r.m1 = fn(f.m1);
  r.m2 = fn(f.m2);
#ifdef PLIVOX_MIDDLE_COPY
  r.m2Slow = fn(f.m2Slow);
#endif
  return r;
}

#ifdef PLIVOX_MIDDLE_COPY
// The middle band of both copies: each first channel's lane (0 and 2) from m2, each second
// channel's (1 and 3) from m2Slow.
PLIVOX_INLINE __m128i mergeMiddle(__m128i m2, __m128i m2Slow) {
  const __m128 pairs = _mm_shuffle_ps(_mm_castsi128_ps(m2), _mm_castsi128_ps(m2Slow),
                                      _MM_SHUFFLE(3, 1, 2, 0));  // m2 0, 2, m2Slow 1, 3
  return _mm_shuffle_epi32(_mm_castps_si128(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}
#endif

PLIVOX_INLINE void splitStereoFrame(StereoSplit& f, __m128i x, __m128i& low, __m128i& middle,
                                    __m128i& high) {
  f.s1 = _mm_add_epi32(f.s1, _mm_srai_epi32(_mm_sub_epi32(x, f.s1), 4));
  f.s2 = _mm_add_epi32(f.s2, _mm_srai_epi32(_mm_sub_epi32(f.s1, f.s2), 4));
  __m128i residual = _mm_sub_epi32(x, f.s2);
  f.m1 = _mm_add_epi32(f.m1, _mm_srai_epi32(_mm_sub_epi32(residual, f.m1), 2));
#if defined(__AVX2__)
  f.m2 = _mm_add_epi32(f.m2, _mm_srav_epi32(_mm_sub_epi32(f.m1, f.m2), _mm_setr_epi32(1, 2, 1, 2)));
  middle = f.m2;
#elif defined(PLIVOX_MIDDLE_COPY)
  f.m2 = _mm_add_epi32(f.m2, _mm_srai_epi32(_mm_sub_epi32(f.m1, f.m2), 1));
  f.m2Slow = _mm_add_epi32(f.m2Slow, _mm_srai_epi32(_mm_sub_epi32(f.m1, f.m2Slow), 2));
  middle = mergeMiddle(f.m2, f.m2Slow);
#else
  const __m128i firstChannel = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i t = _mm_sub_epi32(f.m1, f.m2);
  f.m2 = _mm_add_epi32(f.m2, _mm_srai_epi32(_mm_add_epi32(t, _mm_and_si128(t, firstChannel)), 2));
  middle = f.m2;
#endif
  low = f.s2;
  high = _mm_sub_epi32(residual, middle);
}

// Lanes 0 and 1 of v into to[0] and to[1], at any alignment. As a float pair's store (movlps):
// on i686 the compiler moves a 64-bit integer lane through a pair of general registers.
PLIVOX_INLINE void storeTwoValues(int32_t* to, __m128i v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(v));
}

StereoSplit loadStereoSplit(const LevellerCore* state) {
  const SplitFilterState& a = state->splitFilters[0];
  const SplitFilterState& b = state->splitFilters[1];
  StereoSplit f;
  f.s1 = _mm_setr_epi32(a.lowStage1, b.lowStage1, 0, 0);
  f.s2 = _mm_setr_epi32(a.lowStage2, b.lowStage2, 0, 0);
  f.m1 = _mm_setr_epi32(a.midStage1, b.midStage1, 0, 0);
  f.m2 = _mm_setr_epi32(a.midStage2, b.midStage2, 0, 0);
#ifdef PLIVOX_MIDDLE_COPY
  f.m2Slow = f.m2;
#endif
  return f;
}

void storeStereoSplit(LevellerCore* state, const StereoSplit& f) {
  int32_t lane[5][2];
  storeTwoValues(lane[0], f.s1);
  storeTwoValues(lane[1], f.s2);
  storeTwoValues(lane[2], f.m1);
  storeTwoValues(lane[3], f.m2);
#ifdef PLIVOX_MIDDLE_COPY
  storeTwoValues(lane[4], f.m2Slow);
  const int32_t secondMiddle = lane[4][1];
#else
  const int32_t secondMiddle = lane[3][1];
#endif
  state->splitFilters[0] = {lane[0][0], lane[1][0], lane[2][0], lane[3][0]};
  state->splitFilters[1] = {lane[0][1], lane[1][1], lane[2][1], secondMiddle};
}

// A frame's two 16-bit values into lanes 0 and 1, widened with their signs.
PLIVOX_INLINE __m128i widenPair(int32_t pair) {
  __m128i x = _mm_cvtsi32_si128(pair);
#ifdef __SSE4_1__
  return _mm_cvtepi16_epi32(x);
#else
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
#endif
}

// Two frames' values into lanes 0, 1 (first) and 2, 3 (second), widened with their signs.
PLIVOX_INLINE __m128i widenTwoPairs(int32_t first, int32_t second) {
#ifdef __SSE4_1__
  return _mm_cvtepi16_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(first), second, 1));
#else
  const __m128i x = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(second));
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
#endif
}

// Lanes 2 and 3 of v into to[0] and to[1] (movhps).
PLIVOX_INLINE void storeUpperTwoValues(int32_t* to, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(to), _mm_castsi128_ps(v));
}

// The split of frameCount stereo frames into the work arrays from value index firstValue on,
// one frame per step, each band's two values stored at once. The filters' recurrence is the
// critical path, so the step keeps its live vectors within the 8 registers of i686; the filters
// are copied into locals, as stores through int32_t pointers may alias a vector in memory.
void splitStereo(StereoSplit& filters, const int16_t* samples, int32_t frameCount,
                 LevellerCore* state, int32_t firstValue) {
  int32_t* const lowBand = state->lowBand + firstValue;
  int32_t* const midBand = state->midBand + firstValue;
  int32_t* const highBand = state->highBand + firstValue;
  StereoSplit f = filters;
  for (int32_t i = 0; i < 2 * frameCount; i += 2) {
    int32_t pair;
    memcpy(&pair, samples + i, sizeof pair);
    __m128i low, middle, high;
    splitStereoFrame(f, widenPair(pair), low, middle, high);
    storeTwoValues(lowBand + i, low);
    storeTwoValues(midBand + i, middle);
    storeTwoValues(highBand + i, high);
  }
  filters = f;
}

// The split's recurrence bounds it at one frame per chain of three dependent operations per
// stage, whatever the vector width; so a long range is split as two segments side by side,
// the first in lanes 0 and 1, the second in lanes 2 and 3, started settleFrames before its own
// first frame, both from the range's filters. Each filter forgets where it started (the
// difference of two starts shrinks by a sixteenth or more a frame, and a difference of 1 ends
// at random within tens of frames), and in quiet passages the filters hardly move, so the
// range's filters are the better start there: on music and speech the second segment's filters
// equal the true ones within 288 frames at about 99 % of places. Where they do, at the last
// frame of the first segment, every later value follows from the same filters and the same
// input, so the second segment is exact; where they do not, it is split again from the first
// segment's filters. The second segment's values are stored only past the first segment's end.
constexpr int32_t settleFrames = 288;

// Whether the lanes 2 and 3 of b hold what lanes 0 and 1 of a hold, in each filter that the
// values depend on.
PLIVOX_INLINE bool sameUpperFilters(const StereoSplit& a, const StereoSplit& b) {
  const auto same = [](__m128i lower, __m128i upper) {
    const __m128i moved = _mm_shuffle_epi32(lower, _MM_SHUFFLE(1, 0, 1, 0));
    return (_mm_movemask_epi8(_mm_cmpeq_epi32(moved, upper)) & 0xFF00) == 0xFF00;
  };
#ifdef PLIVOX_MIDDLE_COPY
  const bool middle = same(mergeMiddle(a.m2, a.m2Slow), mergeMiddle(b.m2, b.m2Slow));
#else
  const bool middle = same(a.m2, b.m2);
#endif
  return same(a.s1, b.s1) && same(a.s2, b.s2) && same(a.m1, b.m1) && middle;
}

// Every filter's lanes 0 and 1, or (upper) its lanes 2 and 3 moved there; lanes 2 and 3 zero.
StereoSplit lowerFilters(const StereoSplit& f, bool upper) {
  return eachFilter(f, [upper](__m128i v) {
    return upper ? _mm_srli_si128(v, 8) : _mm_move_epi64(v);
  });
}

// The filters' lanes 0 and 1 in lanes 2 and 3 as well.
StereoSplit bothSegments(const StereoSplit& f) {
  return eachFilter(f, [](__m128i v) { return _mm_unpacklo_epi64(v, v); });
}

// Steps from..to-1 of splitStereoRange: step t splits frame t of the first segment and frame
// t of the second, whose frames lie `second` values on. The second segment's values are
// stored only once it is past the first segment's end. A function for each form, so that
// each loop's filters get registers of their own (i686 has 8).
template <bool storeSecond>
__attribute__((noinline)) void splitTwoSegments(StereoSplit& filters, const int16_t* samples,
                                                int32_t second, int32_t from, int32_t to,
                                                LevellerCore* state, int32_t firstValue) {
  int32_t* const lowBand = state->lowBand + firstValue;
  int32_t* const midBand = state->midBand + firstValue;
  int32_t* const highBand = state->highBand + firstValue;
  StereoSplit f = filters;
  for (int32_t i = 2 * from; i < 2 * to; i += 2) {
    int32_t first, later;
    memcpy(&first, samples + i, sizeof first);
    memcpy(&later, samples + second + i, sizeof later);
    __m128i low, middle, high;
    splitStereoFrame(f, widenTwoPairs(first, later), low, middle, high);
    storeTwoValues(lowBand + i, low);
    storeTwoValues(midBand + i, middle);
    storeTwoValues(highBand + i, high);
    if (storeSecond) {
      storeUpperTwoValues(lowBand + second + i, low);
      storeUpperTwoValues(midBand + second + i, middle);
      storeUpperTwoValues(highBand + second + i, high);
    }
  }
  filters = f;
}

// splitStereo's result, as two segments where the range is long enough for them to gain.
void splitStereoRange(StereoSplit& filters, const int16_t* samples, int32_t frameCount,
                      LevellerCore* state, int32_t firstValue) {
  if (frameCount < 2 * settleFrames) {
    splitStereo(filters, samples, frameCount, state, firstValue);
    return;
  }
  // Both segments take `steps` frames: the first frames 0..steps-1, the second frames
  // lead..frameCount-1 (lead = steps - settle, with settle settleFrames or one more).
  const int32_t steps = (frameCount + settleFrames + 1) / 2;
  const int32_t lead = frameCount - steps;
  const int32_t join = steps - lead;  // after step join - 1 the second has split frame steps - 1
  StereoSplit f = bothSegments(filters);
  splitTwoSegments<false>(f, samples, 2 * lead, 0, join, state, firstValue);
  const StereoSplit atJoin = f;
  splitTwoSegments<true>(f, samples, 2 * lead, join, steps, state, firstValue);
  if (sameUpperFilters(f, atJoin)) {
    filters = lowerFilters(f, true);
    return;
  }
  filters = lowerFilters(f, false);
  splitStereo(filters, samples + 2 * steps, frameCount - steps, state, firstValue + 2 * steps);
}

// q17Product of each lane of x with one gain 0 <= g < 2^31, four at a time, with SSE2 (AVX2's
// eight-lane form is below): the products of lanes 0 and 2, then of 1 and 3, each 64 bits, of
// which bits 17..48 are kept (the low 32 bits of the shifted product, as q17Product keeps
// them). pmuludq multiplies unsigned, so x is first made positive: x + 2^17 is positive for
// every value that the split gives (|x| < 2^17), and (x + 2^17) * g >> 17 is (x * g >> 17) + g
// exactly. Each product stays below 2^49, so its kept part fills the low half of its 64 bits
// and the high half is 0 for the shuffles to drop.
#ifndef __AVX2__
PLIVOX_INLINE __m128i q17Lanes(__m128i x, __m128i g) {
  const __m128i biased = _mm_add_epi32(x, _mm_set1_epi32(1 << 17));
  __m128i even = _mm_srli_epi64(_mm_mul_epu32(biased, g), 17);
  __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(biased, 32), g), 17);
  __m128 mixed = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd),
                                _MM_SHUFFLE(2, 0, 2, 0));  // lanes 0, 2, 1, 3
  __m128i v = _mm_shuffle_epi32(_mm_castps_si128(mixed), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_sub_epi32(v, g);
}
#endif

// The bands' passes take a vector of values at a time: eight with AVX2, four without. Each
// helper is the same operation at either width.
#ifdef __AVX2__
using BandLanes = __m256i;
constexpr int32_t valuesPerLanes = 8;
PLIVOX_INLINE BandLanes loadLanes(const int32_t* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}
PLIVOX_INLINE void storeLanes(int32_t* to, BandLanes v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}
PLIVOX_INLINE BandLanes everyLane(int32_t v) { return _mm256_set1_epi32(v); }
PLIVOX_INLINE BandLanes pairLanes(int32_t a, int32_t b) { return _mm256_setr_epi32(a, b, a, b, a, b, a, b); }
PLIVOX_INLINE BandLanes orLanes(BandLanes a, BandLanes b) { return _mm256_or_si256(a, b); }
PLIVOX_INLINE int laneBytesSet(BandLanes v) { return _mm256_movemask_epi8(v); }
// q17Lanes at eight lanes with pmuldq, which multiplies signed: the odd products are shifted
// left so that their kept bits land in the odd lanes, and a blend takes each lane from its own
// product.
PLIVOX_INLINE BandLanes q17Lanes(BandLanes x, BandLanes g) {
  BandLanes even = _mm256_srli_epi64(_mm256_mul_epi32(x, g), 17);
  BandLanes odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), g), 15);
  return _mm256_blend_epi32(even, odd, 0xAA);
}
// v + (v * d >> 17), with d in the low word of each lane (see levelGroupByVector).
PLIVOX_INLINE BandLanes addLimiterDelta(BandLanes v, BandLanes d) {
  return _mm256_add_epi32(v, _mm256_srai_epi32(_mm256_madd_epi16(v, d), 17));
}
PLIVOX_INLINE BandLanes greaterLanes(BandLanes a, BandLanes b) { return _mm256_cmpgt_epi32(a, b); }
PLIVOX_INLINE BandLanes addLanes(BandLanes a, BandLanes b) { return _mm256_add_epi32(a, b); }
#else
using BandLanes = __m128i;
constexpr int32_t valuesPerLanes = 4;
PLIVOX_INLINE BandLanes loadLanes(const int32_t* from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}
PLIVOX_INLINE void storeLanes(int32_t* to, BandLanes v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}
PLIVOX_INLINE BandLanes everyLane(int32_t v) { return _mm_set1_epi32(v); }
PLIVOX_INLINE BandLanes pairLanes(int32_t a, int32_t b) { return _mm_setr_epi32(a, b, a, b); }
PLIVOX_INLINE BandLanes orLanes(BandLanes a, BandLanes b) { return _mm_or_si128(a, b); }
PLIVOX_INLINE int laneBytesSet(BandLanes v) { return _mm_movemask_epi8(v); }
PLIVOX_INLINE BandLanes addLimiterDelta(BandLanes v, BandLanes d) {
  return _mm_add_epi32(v, _mm_srai_epi32(_mm_madd_epi16(v, d), 17));
}
PLIVOX_INLINE BandLanes greaterLanes(BandLanes a, BandLanes b) { return _mm_cmpgt_epi32(a, b); }
PLIVOX_INLINE BandLanes addLanes(BandLanes a, BandLanes b) { return _mm_add_epi32(a, b); }
#endif

// |v| > bound for 0 <= bound < 2^30, as beyond() in q17.h: (unsigned)(v + bound) >
// 2 * bound, made a signed comparison by moving both sides down by 2^31.
struct BoundLanes {
  BandLanes shift, span;
  explicit BoundLanes(int32_t bound)
      : shift(everyLane(static_cast<int32_t>(static_cast<uint32_t>(bound) + 0x80000000u))),
        span(everyLane(static_cast<int32_t>(2u * static_cast<uint32_t>(bound) + 0x80000000u))) {}
};

PLIVOX_INLINE BandLanes beyondLanes(BandLanes v, const BoundLanes& b) {
  return greaterLanes(addLanes(v, b.shift), b.span);
}

// A limiter gain that the vector form takes: 1.0 <= g < 1.25, so that g - 1.0 fits a signed
// 16-bit word. No recovery happens at or above 1.0.
PLIVOX_INLINE bool plainLimiterGain(int32_t g) {
  return g >= limiterFloor && g - limiterFloor < 0x8000;
}

// One band of one slice: its rider's gain and its limiters' gains in locals, and whether and
// how the vector form takes its next group.
struct BandPass {
  int32_t* values;
  int32_t rider;        // the rider's gain, from its stored magnitude
  int32_t ceiling, rangeLimit, raiseFactor, lowerFactor, threshold;
  int32_t limiter[2];   // the state's limiterGain[band], first and second channel
  int32_t lowestLimiter;  // the lowest limiter gain left so far: only the value-by-value form cuts
};

// One value through the band's rider and then through limiter gain g of its channel, as
// rideBandGain and limitBandChannel do it; `lowest` follows the lowest limiter gain left.
PLIVOX_INLINE void levelOneValue(const BandPass& b, int32_t* value, int32_t& rider, int32_t& g,
                                 int32_t& lowest) {
  int32_t v = rideValue(*value, rider, b.lowerFactor, b.threshold);
  *value = limitValue(v, g, limiterFloor, recoveryFactor);
  lowest = g < lowest ? g : lowest;
}

// The group of `count` values at values + base, value by value. The gains are held in
// locals, the two channels' limiter gains in two of them taken in turn: the stores to the
// values could alias gains in memory, and a gain picked by index would go through memory,
// either of which would send the limiters' recovery through a store and a load every value.
template <int channelCount>
void levelGroupByValue(BandPass& b, int32_t base, int32_t count) {
  int32_t* const values = b.values;
  int32_t rider = b.rider, lowest = b.lowestLimiter;
  int32_t first = b.limiter[0], second = b.limiter[1];
  int32_t i = base;
  const int32_t end = base + count;
  if (channelCount == 1) {
    for (; i < end; ++i) levelOneValue(b, values + i, rider, first, lowest);
  } else {
    if (i < end && i % 2 == 1) levelOneValue(b, values + i++, rider, second, lowest);
    for (; i + 1 < end; i += 2) {
      levelOneValue(b, values + i, rider, first, lowest);
      levelOneValue(b, values + i + 1, rider, second, lowest);
    }
    if (i < end) levelOneValue(b, values + i, rider, first, lowest);
  }
  b.rider = rider;
  b.lowestLimiter = lowest;
  b.limiter[0] = first;
  b.limiter[1] = second;
}

// The 8 frames at values + base a vector at a time with every gain constant. Returns how many
// of the group's values it wrote: all, or those before the first that would lower the rider or
// cut a limiter (which the gains do not yet meet, so they stay as they were).
//
// With a limiter gain of 1.0 + d (0 <= d < 2^15) and a ridden value |v| <= threshold < 2^15,
// q17Product(v, 1.0 + d) is v + (v * d >> 17) exactly, and v * d is one pmaddwd: v's low word
// is v itself, its high word meets a zero. Such a value stays below threshold * 1.25 + 1 in
// magnitude, so under a low threshold no limiter can cut and that test is left out.
template <int channelCount, bool limiterMayCut>
PLIVOX_INLINE int32_t levelGroupByVector(const BandPass& b, int32_t base, BandLanes limiterDelta,
                                         const BoundLanes& threshold, const BoundLanes& peak) {
  constexpr int32_t count = 8 * channelCount;
  constexpr int vectors = count / valuesPerLanes;
  const BandLanes g = everyLane(b.rider);
  BandLanes out[vectors];
  // Which values refuse, as bit masks (4 bits a value) rather than vectors: i686's 8 vector
  // registers hold the group's results and little more.
  int refused[vectors], anyRefused = 0;
#pragma GCC unroll 4
  for (int k = 0; k < vectors; ++k) {
    BandLanes v = q17Lanes(loadLanes(b.values + base + valuesPerLanes * k), g);
    BandLanes beyond = beyondLanes(v, threshold);
    v = addLimiterDelta(v, limiterDelta);
    if (limiterMayCut) beyond = orLanes(beyond, beyondLanes(v, peak));
    refused[k] = laneBytesSet(beyond);
    anyRefused |= refused[k];
    out[k] = v;
  }
  if (anyRefused == 0) {
#pragma GCC unroll 4
    for (int k = 0; k < vectors; ++k) storeLanes(b.values + base + valuesPerLanes * k, out[k]);
    return count;
  }
  int k = 0;
  for (; refused[k] == 0; ++k) storeLanes(b.values + base + valuesPerLanes * k, out[k]);
  int32_t lanes[valuesPerLanes];
  storeLanes(lanes, out[k]);
  const int32_t before = __builtin_ctz(static_cast<unsigned>(refused[k])) / 4;
  memcpy(b.values + base + valuesPerLanes * k, lanes, sizeof(int32_t) * before);
  return valuesPerLanes * k + before;
}

// Whether the vector form takes the next group, and its limiter gains as pmaddwd factors
// (1.0 + d: d in the low word of each lane, lanes alternating between the channels). The
// limiter gains change only in groups taken value by value, so this is renewed only after one.
struct LimiterLanes {
  bool plain;
  BandLanes delta;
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
  return {plain, pairLanes(d0, d1)};
}

// Frames frame..end-1 of one band, which lie in one group of 8 frames: a group that a range
// enters in its middle is finished without the raise; a whole group is tried by the vector form
// first.
template <int channelCount, bool limiterMayCut>
PLIVOX_INLINE void levelBandGroup(BandPass& b, LimiterLanes& lanes, int32_t frame, int32_t end,
                                  const BoundLanes& threshold, const BoundLanes& peak) {
  const int32_t base = frame * channelCount, count = (end - frame) * channelCount;
  int32_t done = 0;
  if (frame % 8 == 0) {
    raiseBandGain(b.rider, b.ceiling, b.rangeLimit, b.raiseFactor);
    if (end - frame == 8 && lanes.plain && b.rider >= 0) {
      done = levelGroupByVector<channelCount, limiterMayCut>(b, base, lanes.delta, threshold, peak);
      if (done == count) return;
    }
  }
  levelGroupByValue<channelCount>(b, base + done, count - done);
  lanes = limiterLanes<channelCount>(b.limiter, b.threshold);
}

// The mix of the limited bands: each lies within +-32000, so the sum is taken in 32 bits, and
// the clip to 16 bits is a saturating pack.
PLIVOX_INLINE void mixLimitedBands(const LevellerCore* state, int16_t* samples, int32_t total,
                                   int32_t firstValue) {
  const int32_t* const lowBand = state->lowBand + firstValue;
  const int32_t* const midBand = state->midBand + firstValue;
  const int32_t* const highBand = state->highBand + firstValue;
  int32_t j = 0;
#ifdef __AVX2__
  for (; j + 16 <= total; j += 16) {
    __m256i a = _mm256_add_epi32(_mm256_add_epi32(loadLanes(lowBand + j), loadLanes(midBand + j)),
                                 loadLanes(highBand + j));
    __m256i b = _mm256_add_epi32(_mm256_add_epi32(loadLanes(lowBand + j + 8), loadLanes(midBand + j + 8)),
                                 loadLanes(highBand + j + 8));
    // The pack works within each 128-bit half: the quarters come out as a0 b0 a1 b1.
    __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + j),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
#endif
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

// A long slice is split and levelled a part at a time, so that a part's work arrays stay in
// the nearest caches between the split and the bands (4096 stereo frames: 96 KB).
constexpr int32_t partFrames = 4096;

// Frames firstFrame..endFrame-1 of a slice, whose values `samples` holds, a part at a time:
// the part's split, then group by group of 8 frames each band's rider and limiters and the mix.
template <int channelCount>
void levelRangeLanes(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                     int32_t firstFrame, int32_t endFrame) {
  const RiderPreset& p = plan.preset;
  int32_t* const arrays[bandCount] = {state->lowBand, state->midBand, state->highBand};
  const int32_t ceilings[bandCount] = {plan.outerCeiling, middleCeiling, plan.outerCeiling};
  const int32_t lowerFactors[bandCount] = {p.lowerFactorLow, p.lowerFactorUpper, p.lowerFactorUpper};
  BandPass bands[bandCount];
  LimiterLanes lanes[bandCount];
  for (int band = 0; band < bandCount; ++band) {
    // The riders start from the magnitude of each stored gain, as rideBandGain does (the most
    // negative word stays itself, and so stays out of the vector form).
    const int32_t* limiter = state->limiterGain[band];
    bands[band] = {arrays[band], q17Magnitude(state->bandGain[band].load(std::memory_order_relaxed)),
                   ceilings[band], plan.rangeLimit, p.raiseFactor, lowerFactors[band], p.threshold,
                   {limiter[0], channelCount == 2 ? limiter[1] : 0}, state->lowestLimiterGain};
    lanes[band] = limiterLanes<channelCount>(bands[band].limiter, p.threshold);
  }
  const bool limiterMayCut = p.threshold + p.threshold / 4 + 1 >= limiterPeak;
  const BoundLanes threshold(p.threshold), peak(limiterPeak - 1);

  StereoSplit filters = loadStereoSplit(state);
  for (int32_t part = firstFrame; part < endFrame;) {
    // Parts end on a multiple of 8 frames, so that no group straddles two.
    const int32_t partEnd = part + partFrames < endFrame ? (part + partFrames) & ~7 : endFrame;
    const int16_t* const from = samples + (part - firstFrame) * channelCount;
    if (channelCount == 2)
      splitStereoRange(filters, from, partEnd - part, state, 2 * part);
    else
      splitBands(state, from, partEnd - part, 1, part);
    for (int32_t frame = part; frame < partEnd;) {
      const int32_t end = (frame | 7) + 1 < partEnd ? (frame | 7) + 1 : partEnd;
      // x86-64's 16 general registers keep the three bands' gains apart when this loop is
      // unrolled; i686's 8 would push them through the stack (measured slower there).
#ifdef __x86_64__
#pragma GCC unroll 3
#endif
      for (int band = 0; band < bandCount; ++band) {
        BandPass& b = bands[band];
        if (limiterMayCut)
          levelBandGroup<channelCount, true>(b, lanes[band], frame, end, threshold, peak);
        else
          levelBandGroup<channelCount, false>(b, lanes[band], frame, end, threshold, peak);
      }
      // A whole group's count as a constant, so that the mix is straight code for it.
      int16_t* const mixed = samples + (frame - firstFrame) * channelCount;
      if (end - frame == 8)
        mixLimitedBands(state, mixed, 8 * channelCount, frame * channelCount);
      else
        mixLimitedBands(state, mixed, (end - frame) * channelCount, frame * channelCount);
      frame = end;
    }
    part = partEnd;
  }
  if (channelCount == 2) storeStereoSplit(state, filters);

  for (int band = 0; band < bandCount; ++band) {
    state->bandGain[band].store(bands[band].rider, std::memory_order_relaxed);
    state->limiterGain[band][0] = bands[band].limiter[0];
    if (channelCount == 2) state->limiterGain[band][1] = bands[band].limiter[1];
    const int32_t lowest = bands[band].lowestLimiter;
    state->lowestLimiterGain = lowest < state->lowestLimiterGain ? lowest : state->lowestLimiterGain;
  }
}

}  // namespace

#undef PLIVOX_INLINE
#undef PLIVOX_MIDDLE_COPY
