// What a unit of the vector kernel is compiled for. The kernel's headers (kernel_split.h,
// kernel_bands.h, kernel_mix.h, kernel_range.h) are included by kernel_sse2.cpp and
// kernel_avx2.cpp alone, each built with its own instruction set; their anonymous namespaces
// give each unit a copy of its own, so that the SSE2 and the AVX2 copy of one step never meet
// at link time. This is the one place that looks at the build's instruction set: the lane
// helpers of that set come in here, and each helper has the same name and meaning in both.
#pragma once
#include <immintrin.h>
#include <string.h>

// The steps are forced inline so that each pass is one loop with its constants in registers.
#define PLIVOX_INLINE inline __attribute__((always_inline))

#if defined(__AVX2__)
#include "kernel_lanes_avx2.h"
#elif defined(__SSE2__)
#include "kernel_lanes_sse2.h"
#else
#error "the vector kernel needs SSE2"
#endif

// x86-64's 16 general registers keep the three bands' gains apart when the bands' loop is
// unrolled; i686's 8 would push them through the stack (measured slower there).
#if defined(__x86_64__)
#define PLIVOX_UNROLL_BANDS _Pragma("GCC unroll 3")
#else
#define PLIVOX_UNROLL_BANDS
#endif
