// The kernel of fused_block_lanes.h compiled for AVX2 (this file alone is built with -mavx2);
// levelBlockFused calls it only on processors that have AVX2. x86-64 builds only.
// Thread: the player's thread in processSamples; no lock.
#include "fused_block.h"

#if defined(__x86_64__) && defined(__AVX2__)
#include "fused_block_lanes.h"

void levelBlockAvx2(int16_t* samples, int32_t frameCount, int32_t channelCount) {
  if (channelCount == 2)
    levelBlockLanes<2>(samples, frameCount);
  else
    levelBlockLanes<1>(samples, frameCount);
}

#endif
