// 64-bit multiply-then-divide for positions that outgrow 32 bits. Pure functions, any thread.
#pragma once
#include <stdint.h>

// a * b / c, rounded to the nearest integer with halves away from zero (as MulDiv rounds);
// -1 when c is 0 or the product does not fit 64 bits.
inline int64_t mulDiv64(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  if (c < 0) {
    a = -a;
    c = -c;
  }
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return -1;
  const int64_t half = c / 2;
  int64_t biased;
  if (__builtin_add_overflow(product, product >= 0 ? half : -half, &biased)) return -1;
  return biased / c;
}

// MulDiv's rule for a result that does not fit a signed 32-bit value: -1.
inline int32_t narrowLikeMulDiv(int64_t value) {
  if (value > INT32_MAX || value < -INT32_MAX) return -1;
  return static_cast<int32_t>(value);
}
