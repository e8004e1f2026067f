// processSamples, the module's per-block operation: which blocks are levelled, and the slicing
// of blocks larger than the work arrays. Thread: the player's thread that calls it; no lock.
#pragma once
#include <stdint.h>
#include "plivox_dsp.h"

// Levels a 16-bit block of 1 or 2 channels in place by the one-pass fast path, in consecutive
// slices of whole frames of at most bandBufferCapacity values, each processed as a block of
// its own. Blocks of other sample sizes, of three or more channels, or without samples pass
// untouched; a block of no values runs the gain stage over nothing. Returns frameCount.
int32_t processSamples(DspModule* module, int16_t* samples, int32_t frameCount,
                       int32_t bitsPerSample, int32_t channelCount);

// The same by the reference path (splitBands, levelBands, mixBands per slice): bit for bit
// the same output and state as processSamples. For tests and benchmarks.
int32_t processSamplesReference(int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                                int32_t channelCount);
