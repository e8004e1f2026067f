// The vector kernel of kernel_lanes.h compiled for AVX2 (this file alone is built with -mavx2).
// levellerKernel takes it only on processors that have AVX2.
// Thread: whichever thread levels the state's blocks; no lock.
#include "kernels.h"

#if defined(__AVX2__)
#include "kernel_lanes.h"

void levelSliceAvx2(LevellerState* state, const GainStagePlan& plan, int16_t* samples,
                    int32_t frameCount, int32_t channelCount) {
  if (channelCount == 2)
    levelSliceLanes<2>(state, plan, samples, frameCount);
  else
    levelSliceLanes<1>(state, plan, samples, frameCount);
}

#endif
