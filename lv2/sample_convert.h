// The host's float samples and the leveller's 16-bit values: x * 32768 rounded to nearest
// (halves to even, the processor's default rounding) and clipped to -32768..32767 on the way
// in, v / 32768 on the way out, so that 16-bit material passes both ways exactly.
// Pure functions; no state.
#pragma once
#include <stdint.h>

// Written as selects, without branches, so that a loop of it vectorises.
inline int16_t pcmFromSample(float x) {
  float scaled = x * 32768.0f;
  scaled = scaled == scaled ? scaled : 0.0f;  // NaN: silence rather than a full-scale click
  scaled = scaled > -32768.0f ? scaled : -32768.0f;
  scaled = scaled < 32767.0f ? scaled : 32767.0f;
  // Adding and taking away 1.5 * 2^23 leaves no fraction bits: the value rounded to nearest,
  // halves to even, for any |scaled| < 2^22.
  constexpr float roundingShift = 12582912.0f;
  float rounded = (scaled + roundingShift) - roundingShift;
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

inline float sampleFromPcm(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
