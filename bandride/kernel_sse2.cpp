// The vector kernel of kernel_range.h compiled for SSE2 (the x86-64 baseline; on i686 this file
// alone is built with -msse2). levellerKernel takes it only on processors that have SSE2.
// Thread: whichever thread levels the state's blocks; no lock.
#include "kernels.h"

#if defined(__SSE2__)
#include "kernel_range.h"

void levelRangeSse2(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                    int32_t firstFrame, int32_t endFrame, int32_t channelCount) {
  if (channelCount == 2)
    levelRangeLanes<2>(state, plan, samples, firstFrame, endFrame);
  else
    levelRangeLanes<1>(state, plan, samples, firstFrame, endFrame);
}

#endif
