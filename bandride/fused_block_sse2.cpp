// The fast path of processSamples where SSE2 is part of the build's baseline (x86-64): the
// kernel of fused_block_lanes.h compiled for SSE2, and the choice at run time between it and
// the AVX2 copy. Builds without SSE2 (i686) use the one-pass scalar form in fused_block.cpp.
// Thread: the player's thread in processSamples; no lock.
#include "fused_block.h"

#if defined(__x86_64__)
#include "fused_block_lanes.h"

void levelBlockSse2(int16_t* samples, int32_t frameCount, int32_t channelCount) {
  if (channelCount == 2)
    levelBlockLanes<2>(samples, frameCount);
  else
    levelBlockLanes<1>(samples, frameCount);
}

void levelBlockFused(int16_t* samples, int32_t frameCount, int32_t channelCount) {
  if (__builtin_cpu_supports("avx2"))
    levelBlockAvx2(samples, frameCount, channelCount);
  else
    levelBlockSse2(samples, frameCount, channelCount);
}

#endif  // __x86_64__
