// The fast path of processSamples: on x86-64 a vector kernel (fused_block_lanes.h: the split,
// each band's rider and limiters, the mix, as passes over the work arrays), on i686 split,
// riders and limiters in one scalar pass (fused_block.cpp), then the mix.
// Thread: the player's thread in processSamples; no lock.
#pragma once
#include <stdint.h>

// Levels one block of 1 or 2 channels (0 < frameCount * channelCount <= bandBufferCapacity)
// in place. Within a block the three riders depend only on their own band and the limiters
// only on their own band and channel, so either form, with every gain and filter in locals,
// gives bit for bit what split, levelBands and mix give one after the other: the same output,
// the same gains and filters, and the same work arrays.
void levelBlockFused(int16_t* samples, int32_t frameCount, int32_t channelCount);

#if defined(__x86_64__)
// The vector kernel's two copies, of which levelBlockFused takes the AVX2 one on processors
// that have AVX2 and the SSE2 one elsewhere; both give the same as levelBlockFused.
void levelBlockSse2(int16_t* samples, int32_t frameCount, int32_t channelCount);
void levelBlockAvx2(int16_t* samples, int32_t frameCount, int32_t channelCount);
#endif
