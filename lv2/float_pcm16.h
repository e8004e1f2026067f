// The host's float samples and the leveller's 16-bit values: x * 32768 rounded and clipped by
// the one rule of pcm16_rounding.h (halves upward, as `plivox render` rounds) on the way in,
// v / 32768 on the way out, so that 16-bit material passes both ways exactly. One sample
// at a time, and whole runs of a channel pair or a single channel, four values a vector at a
// time where SSE2 is there (every x86-64), giving the same values as the one-sample forms.
// Pure functions; no state. Static, so that each file keeps its own copy: the AVX2 file's, built
// for AVX2, must not stand in for the others' on processors without it.
#pragma once
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pcm16_rounding.h"

static inline int16_t pcmFromSample(float x) { return pcm16FromSteps(x * 32768.0f); }

static inline float sampleFromPcm(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

#if defined(__SSE2__)
typedef int32_t Pcm16Lanes4 __attribute__((vector_size(16)));

// pcmFromSample of four samples as 32-bit lanes, for a pack to 16 bits: NaN masked to 0, held
// within -32768..32767 as floats (the clip of pcm16FromSteps), then rounded as it rounds.
static inline __m128i pcmLanes(const float* from) {
  __m128 scaled = _mm_mul_ps(_mm_loadu_ps(from), _mm_set1_ps(32768.0f));
  scaled = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));
  scaled = _mm_min_ps(_mm_max_ps(scaled, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  Pcm16Lanes4 rounded;
  roundStepLanesHalfUp(scaled, &rounded);
  return (__m128i)rounded;
}

// Four 16-bit values, widened to 32-bit lanes, as sampleFromPcm gives them.
static inline void storeSampleLanes(float* to, __m128i values) {
  _mm_storeu_ps(to, _mm_mul_ps(_mm_cvtepi32_ps(values), _mm_set1_ps(1.0f / 32768.0f)));
}
#endif

// frames frames of two channels into interleaved 16-bit values.
static inline void pcmFromStereo(const float* left, const float* right, int16_t* pcm, int32_t frames) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= frames; i += 8) {
    __m128i l = _mm_packs_epi32(pcmLanes(left + i), pcmLanes(left + i + 4));
    __m128i r = _mm_packs_epi32(pcmLanes(right + i), pcmLanes(right + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
#endif
  for (; i < frames; ++i) {
    pcm[2 * i] = pcmFromSample(left[i]);
    pcm[2 * i + 1] = pcmFromSample(right[i]);
  }
}

// frames interleaved stereo frames of 16-bit values into two channels of floats.
static inline void stereoFromPcm(const int16_t* pcm, float* left, float* right, int32_t frames) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= frames; i += 4) {
    // Each 32-bit lane holds one frame: the left value in its low half, the right in its high.
    __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + 2 * i));
    storeSampleLanes(left + i, _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    storeSampleLanes(right + i, _mm_srai_epi32(pairs, 16));
  }
#endif
  for (; i < frames; ++i) {
    left[i] = sampleFromPcm(pcm[2 * i]);
    right[i] = sampleFromPcm(pcm[2 * i + 1]);
  }
}

static inline void pcmFromMono(const float* in, int16_t* pcm, int32_t frames) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= frames; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i),
                     _mm_packs_epi32(pcmLanes(in + i), pcmLanes(in + i + 4)));
#endif
  for (; i < frames; ++i) pcm[i] = pcmFromSample(in[i]);
}

static inline void monoFromPcm(const int16_t* pcm, float* out, int32_t frames) {
  int32_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= frames; i += 8) {
    __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + i));
    storeSampleLanes(out + i, _mm_srai_epi32(_mm_unpacklo_epi16(values, values), 16));
    storeSampleLanes(out + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(values, values), 16));
  }
#endif
  for (; i < frames; ++i) out[i] = sampleFromPcm(pcm[i]);
}
