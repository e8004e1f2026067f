// The vector kernel of kernel_range.h compiled for AVX2 (this file alone is built with -mavx2).
// levellerKernel takes it only on processors that have AVX2.
// Thread: whichever thread levels the state's blocks; no lock.
#include "kernels.h"

#if defined(__AVX2__)
#include "kernel_range.h"

void levelRangeAvx2(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                    int32_t firstFrame, int32_t endFrame, int32_t channelCount) {
  if (channelCount == 2)
    levelRangeLanes<2>(state, plan, samples, firstFrame, endFrame);
  else
    levelRangeLanes<1>(state, plan, samples, firstFrame, endFrame);
}

#endif
