// The vector kernel's lane helpers with AVX2 (which also brings SSE4.1): eight values a vector
// in the bands, a shift by its own count for each lane in the split, and a mix of sixteen
// values a step. Included through kernel_isa.h only.
#pragma once

namespace {

// The bands' passes take eight values at a time.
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
// q17Product of each lane of x with one gain 0 <= g < 2^31 (see the SSE2 form), with pmuldq,
// which multiplies signed: the odd products are shifted left so that their kept bits land in
// the odd lanes, and a blend takes each lane from its own product.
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

// A frame's two 16-bit values into lanes 0 and 1, widened with their signs.
PLIVOX_INLINE __m128i widenPair(int32_t pair) {
  return _mm_cvtepi16_epi32(_mm_cvtsi32_si128(pair));
}

// Two frames' values into lanes 0, 1 (first) and 2, 3 (second), widened with their signs.
PLIVOX_INLINE __m128i widenTwoPairs(int32_t first, int32_t second) {
  return _mm_cvtepi16_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(first), second, 1));
}

// The split's middle stage (its filters: MiddleFilters), whose first channel (lanes 0 and 2)
// shifts by 1 and second (lanes 1 and 3) by 2: one shift by each lane's own count.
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
  m.m2 = _mm_add_epi32(m.m2, _mm_srav_epi32(_mm_sub_epi32(m1, m.m2), _mm_setr_epi32(1, 2, 1, 2)));
  return m.m2;
}

// The first values of the mix, sixteen a step; returns how many it mixed (a multiple of 16).
// The pack works within each 128-bit half: the quarters come out as a0 b0 a1 b1.
PLIVOX_INLINE int32_t mixWideLanes(const int32_t* lowBand, const int32_t* midBand,
                                   const int32_t* highBand, int16_t* samples, int32_t total) {
  int32_t j = 0;
  for (; j + 16 <= total; j += 16) {
    __m256i a = _mm256_add_epi32(_mm256_add_epi32(loadLanes(lowBand + j), loadLanes(midBand + j)),
                                 loadLanes(highBand + j));
    __m256i b = _mm256_add_epi32(_mm256_add_epi32(loadLanes(lowBand + j + 8), loadLanes(midBand + j + 8)),
                                 loadLanes(highBand + j + 8));
    __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + j),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return j;
}

}  // namespace
