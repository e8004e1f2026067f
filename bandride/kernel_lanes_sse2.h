// The vector kernel's lane helpers with SSE2 alone (the x86-64 baseline; on i686 the unit is
// built with -msse2): four values a vector in the bands, and the forms of the split's steps
// that SSE2 has. Included through kernel_isa.h only.
#pragma once

namespace {

// The bands' passes take four values at a time.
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
// v + (v * d >> 17), with d in the low word of each lane (see levelGroupByVector).
PLIVOX_INLINE BandLanes addLimiterDelta(BandLanes v, BandLanes d) {
  return _mm_add_epi32(v, _mm_srai_epi32(_mm_madd_epi16(v, d), 17));
}
PLIVOX_INLINE BandLanes greaterLanes(BandLanes a, BandLanes b) { return _mm_cmpgt_epi32(a, b); }
PLIVOX_INLINE BandLanes addLanes(BandLanes a, BandLanes b) { return _mm_add_epi32(a, b); }

// q17Product of each lane of x with one gain 0 <= g < 2^31: the products of lanes 0 and 2,
// then of 1 and 3, each 64 bits, of which bits 17..48 are kept (the low 32 bits of the shifted
// product, as q17Product keeps them). pmuludq multiplies unsigned, so x is first made
// positive: x + 2^17 is positive for every value that the split gives (|x| < 2^17), and
// (x + 2^17) * g >> 17 is (x * g >> 17) + g exactly. Each product stays below 2^49, so its kept
// part fills the low half of its 64 bits and the high half is 0 for the shuffles to drop.
PLIVOX_INLINE __m128i q17Lanes(__m128i x, __m128i g) {
  const __m128i biased = _mm_add_epi32(x, _mm_set1_epi32(1 << 17));
  __m128i even = _mm_srli_epi64(_mm_mul_epu32(biased, g), 17);
  __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(biased, 32), g), 17);
  __m128 mixed = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd),
                                _MM_SHUFFLE(2, 0, 2, 0));  // lanes 0, 2, 1, 3
  __m128i v = _mm_shuffle_epi32(_mm_castps_si128(mixed), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_sub_epi32(v, g);
}

// A frame's two 16-bit values into lanes 0 and 1, widened with their signs.
PLIVOX_INLINE __m128i widenPair(int32_t pair) {
  __m128i x = _mm_cvtsi32_si128(pair);
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}

// Two frames' values into lanes 0, 1 (first) and 2, 3 (second), widened with their signs.
PLIVOX_INLINE __m128i widenTwoPairs(int32_t first, int32_t second) {
  const __m128i x = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(second));
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}

// The split's middle stage (its filters: MiddleFilters), whose first channel (lanes 0 and 2)
// shifts by 1 and second (lanes 1 and 3) by 2; SSE2 shifts every lane by one count. On x86-64
// the stage runs twice, once with each shift, in m2 (lanes 0 and 2 kept) and m2Slow (lanes 1
// and 3 kept): a blend of the two would lengthen the recurrence, a second copy only widens it.
// i686's 8 registers cannot hold that fifth filter beside the step's temporaries (it would go
// through the stack, on the recurrence); there a first channel's difference is doubled before a
// common shift by 2, which gives the shift by 1 exactly (the differences are far below 2^30).
#if defined(__x86_64__)
struct MiddleFilters {
  __m128i m2, m2Slow;
};

PLIVOX_INLINE MiddleFilters middleFilters(__m128i m2) { return {m2, m2}; }

template <typename Fn>
PLIVOX_INLINE MiddleFilters eachMiddleFilter(const MiddleFilters& m, Fn fn) {
  return {fn(m.m2), fn(m.m2Slow)};
}

// The middle band of both copies: each first channel's lane (0 and 2) from m2, each second
// channel's (1 and 3) from m2Slow.
PLIVOX_INLINE __m128i middleFilter(const MiddleFilters& m) {
  const __m128 pairs = _mm_shuffle_ps(_mm_castsi128_ps(m.m2), _mm_castsi128_ps(m.m2Slow),
                                      _MM_SHUFFLE(3, 1, 2, 0));  // m2 0, 2, m2Slow 1, 3
  return _mm_shuffle_epi32(_mm_castps_si128(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}

PLIVOX_INLINE __m128i middleStage(__m128i m1, MiddleFilters& m) {
  m.m2 = _mm_add_epi32(m.m2, _mm_srai_epi32(_mm_sub_epi32(m1, m.m2), 1));
  m.m2Slow = _mm_add_epi32(m.m2Slow, _mm_srai_epi32(_mm_sub_epi32(m1, m.m2Slow), 2));
  return middleFilter(m);
}
#else
struct MiddleFilters {
  __m128i m2;
};

PLIVOX_INLINE MiddleFilters middleFilters(__m128i m2) { return {m2}; }

template <typename Fn>
PLIVOX_INLINE MiddleFilters eachMiddleFilter(const MiddleFilters& m, Fn fn) {
  return {fn(m.m2)};
}

PLIVOX_INLINE __m128i middleFilter(const MiddleFilters& m) { return m.m2; }

PLIVOX_INLINE __m128i middleStage(__m128i m1, MiddleFilters& m) {
  const __m128i firstChannel = _mm_setr_epi32(-1, 0, -1, 0);
  const __m128i t = _mm_sub_epi32(m1, m.m2);
  m.m2 = _mm_add_epi32(m.m2, _mm_srai_epi32(_mm_add_epi32(t, _mm_and_si128(t, firstChannel)), 2));
  return m.m2;
}
#endif

// The mix's wide steps: SSE2 has none beyond the eight values a step of mixLimitedBands.
PLIVOX_INLINE int32_t mixWideLanes(const int32_t*, const int32_t*, const int32_t*, int16_t*,
                                   int32_t) {
  return 0;
}

}  // namespace
