// The kernels that level consecutive frames of one slice of a block (a slice holds at most
// bandBufferCapacity values; its work arrays and its raise cadence count from its first frame)
// and the one choice among them, made once per process from the processor's features. Every
// kernel gives bit for bit what the reference path gives: the same output, gains, filters and
// work arrays, whether a slice is levelled in one range or in several consecutive ones.
// Thread: any; the choice is made on first use (thread-safe) and is read-only afterwards,
// except through the test hook.
#pragma once
#include <stdint.h>

#include "band_gain.h"

struct LevellerCore;

// Levels frames firstFrame..endFrame-1 of a slice of 1 or 2 channels in place; `samples`
// holds those frames' values.
using LevelRangeFn = void (*)(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                              int32_t firstFrame, int32_t endFrame, int32_t channelCount);

// splitBands, levelBands and mixBands one after the other.
void levelRangeReference(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                         int32_t firstFrame, int32_t endFrame, int32_t channelCount);
#if defined(__i386__) || defined(__x86_64__)
// The vector kernel (kernel_range.h) compiled for SSE2 and for AVX2.
void levelRangeSse2(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                    int32_t firstFrame, int32_t endFrame, int32_t channelCount);
void levelRangeAvx2(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                    int32_t firstFrame, int32_t endFrame, int32_t channelCount);
#endif

enum class LevellerKernel { reference, sse2, avx2 };

// The kernel that levelBlock uses: the environment's PLIVOX_LEVELLER_KERNEL ("reference",
// "sse2" or "avx2") where the processor can run it, else the fastest that it can run.
LevellerKernel levellerKernel();
// Whether this processor can run the kernel.
bool levellerKernelRuns(LevellerKernel kernel);
// Test hook: makes levelBlock use `kernel` from now on; false (and nothing changed) when the
// processor cannot run it.
bool useLevellerKernel(LevellerKernel kernel);
const char* levellerKernelName(LevellerKernel kernel);
LevelRangeFn levellerKernelRange(LevellerKernel kernel);
