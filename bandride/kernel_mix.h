// The vector kernel's mix of the three limited bands back into 16-bit samples. Included by
// kernel_range.h only (see kernel_isa.h).
// Thread: whichever thread levels the state's blocks.
#pragma once
#include "kernel_isa.h"
#include "leveller.h"

namespace {

// The mix of the limited bands: each lies within +-32000, so the sum is taken in 32 bits, and
// the clip to 16 bits is a saturating pack. The widest steps that the instruction set has
// first, then eight values a step, then one.
PLIVOX_INLINE void mixLimitedBands(const LevellerCore* state, int16_t* samples, int32_t total,
                                   int32_t firstValue) {
  const int32_t* const lowBand = state->lowBand + firstValue;
  const int32_t* const midBand = state->midBand + firstValue;
  const int32_t* const highBand = state->highBand + firstValue;
  int32_t j = mixWideLanes(lowBand, midBand, highBand, samples, total);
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

}  // namespace
