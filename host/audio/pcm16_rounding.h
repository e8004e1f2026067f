// The one rule by which every path to 16-bit PCM rounds (the host's readers and conversions,
// the stage after the DSP, the LV2 plug-in's input): to the nearest step, halves upward, that
// is floor(x + 0.5) in steps of the narrower format, then clipped to -32768..32767. A 24-bit
// source, and a float one with no finer bits, thus gives the same 16-bit values through
// `plivox render` as through the LV2 plug-in. Halves upward because the integer form is one add
// and one shift.
//   - Integers: (value + half a step) >> the bits dropped (an arithmetic shift is a floor).
//   - Wide intermediates in double (a mix-down, float taken to 32 bits): floor(x + 0.5).
//   - Floats already in 16-bit steps: offset to positive by 32768.5 and truncated, since the
//     conversion to an integer truncates and SSE2 has no floor; the same float operations one
//     value at a time and in vector lanes, so that both give the same values. The sum is a
//     float: exact for every value with no more than 8 bits below the step (every 16- and
//     24-bit sample and every half), while a value with finer bits, at most 2^-9 of a step
//     under a half, may be rounded onto the half and so go up.
// Pure functions; no state. Static, so that each file keeps its own copy (an AVX2 file's,
// built for AVX2, must not stand in for the others' on processors without it).
#pragma once
#include <math.h>
#include <stdint.h>

static inline int16_t clipPcm16(int64_t value) {
  return (int16_t)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

// `value` in steps 2^droppedBits finer than 16 bits (8 for 24-bit, 16 for 32-bit).
static inline int16_t pcm16FromWide(int64_t value, int droppedBits) {
  return clipPcm16((value + ((int64_t)1 << (droppedBits - 1))) >> droppedBits);
}

static inline int64_t roundHalfUp(double value) { return (int64_t)floor(value + 0.5); }

// `steps` within [-32768, 32767] already (NaN and the clip are the caller's, as they differ
// between 8- and 16-bit targets).
static inline int32_t roundStepsHalfUp(float steps) {
  return (int32_t)(steps + 32768.5f) - 32768;
}

// The same on each lane of a vector (GCC's and clang's vector extension, which SSE2 and AVX2
// intrinsics' types are): Ints the vector of int32_t as wide as Floats. By reference, since
// i686 without SSE passes vectors by value in another way than with it.
template <typename Ints, typename Floats>
static inline void roundStepLanesHalfUp(const Floats& steps, Ints* rounded) {
  *rounded = __builtin_convertvector(steps + 32768.5f, Ints) - 32768;
}

// A float in 16-bit steps to a 16-bit value: NaN as silence rather than a full-scale click.
static inline int16_t pcm16FromSteps(float steps) {
  steps = steps == steps ? steps : 0.0f;
  steps = steps > -32768.0f ? steps : -32768.0f;
  steps = steps < 32767.0f ? steps : 32767.0f;
  return (int16_t)roundStepsHalfUp(steps);
}
