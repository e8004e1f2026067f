// The stereo conversions of float_pcm16.h at eight values a vector, for processors with
// AVX2 (this file alone is built with -mavx2; lv2_plugin.cpp calls it only where the leveller
// chose its AVX2 kernel). The same values as the one-sample forms. Pure functions; no state.
#include "float_pcm16_avx2.h"

#include <immintrin.h>

#include "float_pcm16.h"

namespace {

typedef int32_t Pcm16Lanes8 __attribute__((vector_size(32)));

// pcmLanes at eight lanes (see there).
inline __m256i pcmLanes8(const float* from) {
  __m256 scaled = _mm256_mul_ps(_mm256_loadu_ps(from), _mm256_set1_ps(32768.0f));
  scaled = _mm256_and_ps(scaled, _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q));
  scaled = _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
  Pcm16Lanes8 rounded;
  roundStepLanesHalfUp(scaled, &rounded);
  return (__m256i)rounded;
}

inline void storeSampleLanes8(float* to, __m256i values) {
  _mm256_storeu_ps(to, _mm256_mul_ps(_mm256_cvtepi32_ps(values), _mm256_set1_ps(1.0f / 32768.0f)));
}

}  // namespace

void pcmFromStereoAvx2(const float* left, const float* right, int16_t* pcm, int32_t frames) {
  int32_t i = 0;
  for (; i + 16 <= frames; i += 16) {
    // The packs work within each 128-bit half, so l holds frames 0-3, 8-11 | 4-7, 12-15, and
    // the interleaves of its halves with r's come out as frames 0-7 and 8-15 in order.
    __m256i l = _mm256_packs_epi32(pcmLanes8(left + i), pcmLanes8(left + i + 8));
    __m256i r = _mm256_packs_epi32(pcmLanes8(right + i), pcmLanes8(right + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + 2 * i), _mm256_unpacklo_epi16(l, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + 2 * i + 16), _mm256_unpackhi_epi16(l, r));
  }
  pcmFromStereo(left + i, right + i, pcm + 2 * i, frames - i);
}

void stereoFromPcmAvx2(const int16_t* pcm, float* left, float* right, int32_t frames) {
  int32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    // Each 32-bit lane holds one frame: the left value in its low half, the right in its high.
    __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pcm + 2 * i));
    storeSampleLanes8(left + i, _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    storeSampleLanes8(right + i, _mm256_srai_epi32(pairs, 16));
  }
  stereoFromPcm(pcm + 2 * i, left + i, right + i, frames - i);
}
