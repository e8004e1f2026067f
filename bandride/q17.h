// The leveller's integer helpers, bit-exact on every build and shared by the reference path and
// every kernel. Pure functions; no state.
// Q17: a signed 32-bit number with 17 fraction bits, 0x20000 = 1.0.
// The helpers are static so that each file keeps its own copy: the kernels' files are compiled
// for SSE2 or AVX2, and a shared inline copy from one of them could end up in the code that runs
// on processors without those units.
#pragma once
#include <stdint.h>

constexpr int32_t q17One = 0x20000;  // a gain of 1.0

// a * g in Q17: the signed 64-bit product shifted right arithmetically by 17 (towards minus
// infinity), of which the low 32 bits are kept. |a|, |g| <= 2^31, so the product never
// overflows 64 bits; the result wraps only for gains far above any that the riders reach.
static inline int32_t q17Product(int32_t a, int32_t g) {
  int64_t product = static_cast<int64_t>(a) * g;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product >> 17)));
}

// The magnitude of a stored rider gain, which the riders start each block from. Taken in
// unsigned arithmetic, so that even the most negative word is defined: it stays itself.
static inline int32_t q17Magnitude(int32_t g) {
  return g < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(g)) : g;
}

// |v| > bound for 0 <= bound < 2^30, as one unsigned comparison (v + bound leaves 0..2*bound).
static inline bool beyond(int32_t v, int32_t bound) {
  return static_cast<uint32_t>(v) + static_cast<uint32_t>(bound) > 2u * static_cast<uint32_t>(bound);
}

// The limiter's new gain for a band value that reached the limit: 32000 * 131072 = 4194304000
// divided by `divisor` (x or -x), the quotient truncated towards zero, that is the Q17 form of
// 32000 / divisor. A value that a 32-bit gain lifts to +-32000 has a magnitude of at least 2,
// so the quotient fits 32 bits; the dividend fits 32 unsigned bits, so an unsigned 32-bit
// division of the magnitudes gives the same quotient as the signed 64-bit one.
static inline int32_t limiterGainFor(int64_t divisor) {
  uint32_t magnitude = static_cast<uint32_t>(divisor < 0 ? -divisor : divisor);
  uint32_t quotient = 4194304000u / magnitude;
  return divisor < 0 ? -static_cast<int32_t>(quotient) : static_cast<int32_t>(quotient);
}

// The sum of the three bands halved (arithmetic shift) and clipped to 16 bits. Each band value
// is at most 2^31 in magnitude, so the sum is taken in 64 bits.
static inline int16_t mixBandValues(int32_t low, int32_t middle, int32_t high) {
  int64_t half = (static_cast<int64_t>(middle) + high + low) >> 1;
  half = half > 32767 ? 32767 : half;
  half = half < -32768 ? -32768 : half;
  return static_cast<int16_t>(half);
}
