// The host's float samples and the leveller's 16-bit values: x * 32768 rounded to nearest
// (halves to even, the processor's default rounding) and clipped to -32768..32767 on the way
// in, v / 32768 on the way out, so that 16-bit material passes both ways exactly.
// Pure functions; no state.
#pragma once
#include <math.h>
#include <stdint.h>

inline int16_t pcmFromSample(float x) {
  float scaled = x * 32768.0f;
  if (scaled > -32768.0f && scaled < 32767.0f) return static_cast<int16_t>(lrintf(scaled));
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return 0;  // NaN: silence rather than a full-scale click
}

inline float sampleFromPcm(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
