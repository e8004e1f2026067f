// The vector kernel for x86, one slice's range at a time: the split into the state's work
// arrays (kernel_split.h), then each band's rider and limiters over its array
// (kernel_bands.h), then the mix (kernel_mix.h), a part of the range at a time. Included by
// kernel_sse2.cpp and kernel_avx2.cpp, each of which gets its own copy (kernel_isa.h).
// Thread: whichever thread levels the state's blocks. The block's plan comes in; gains and
// filters live in locals for the slice and are stored back at its end.
//
// The bound: each of the split's four stages is a recurrence of three dependent operations per
// frame (difference, shift, sum), so one chain of the split takes at least three vector
// latencies a step, whatever the vector width; bench_bandride measures that chain alone, and
// docs/performance.md gives how near the kernels come to it and where their time goes.
#pragma once
#include "kernel_bands.h"
#include "kernel_isa.h"
#include "kernel_mix.h"
#include "kernel_split.h"
#include "leveller.h"

namespace {

// A long slice is split and levelled a part at a time, so that a part's work arrays stay in
// the nearest caches between the split and the bands (4096 stereo frames: 96 KB).
constexpr int32_t partFrames = 4096;

// Frames firstFrame..endFrame-1 of a slice, whose values `samples` holds, a part at a time:
// the part's split, then group by group of 8 frames each band's rider and limiters and the mix.
template <int channelCount>
void levelRangeLanes(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                     int32_t firstFrame, int32_t endFrame) {
  const RiderPreset& p = plan.preset;
  int32_t* const arrays[bandCount] = {state->lowBand, state->midBand, state->highBand};
  const BandPlans bandPlans = planBands(plan);
  BandPass bands[bandCount];
  LimiterLanes lanes[bandCount];
  for (int band = 0; band < bandCount; ++band) {
    // The riders start from the magnitude of each stored gain, as rideBandGain does (the most
    // negative word stays itself, and so stays out of the vector form).
    const int32_t* limiter = state->limiterGain[band];
    bands[band] = {arrays[band], q17Magnitude(state->bandGain[band].load(std::memory_order_relaxed)),
                   bandPlans.ceiling[band], plan.rangeLimit, p.raiseFactor,
                   bandPlans.lowerFactor[band], p.threshold,
                   {limiter[0], channelCount == 2 ? limiter[1] : 0}, state->lowestLimiterGain};
    lanes[band] = limiterLanes<channelCount>(bands[band].limiter, p.threshold);
  }
  const bool limiterMayCut = p.threshold + p.threshold / 4 + 1 >= limiterPeak;
  const BoundLanes threshold(p.threshold), peak(limiterPeak - 1);

  StereoSplit filters = loadStereoSplit(state);
  for (int32_t part = firstFrame; part < endFrame;) {
    // Parts end on a multiple of 8 frames, so that no group straddles two.
    const int32_t partEnd = part + partFrames < endFrame ? (part + partFrames) & ~7 : endFrame;
    const int16_t* const from = samples + (part - firstFrame) * channelCount;
    if (channelCount == 2)
      splitStereoRange(filters, from, partEnd - part, state, 2 * part);
    else
      splitBands(state, from, partEnd - part, 1, part);
    for (int32_t frame = part; frame < partEnd;) {
      const int32_t end = (frame | 7) + 1 < partEnd ? (frame | 7) + 1 : partEnd;
      PLIVOX_UNROLL_BANDS
      for (int band = 0; band < bandCount; ++band) {
        BandPass& b = bands[band];
        if (limiterMayCut)
          levelBandGroup<channelCount, true>(b, lanes[band], frame, end, threshold, peak);
        else
          levelBandGroup<channelCount, false>(b, lanes[band], frame, end, threshold, peak);
      }
      // A whole group's count as a constant, so that the mix is straight code for it.
      int16_t* const mixed = samples + (frame - firstFrame) * channelCount;
      if (end - frame == 8)
        mixLimitedBands(state, mixed, 8 * channelCount, frame * channelCount);
      else
        mixLimitedBands(state, mixed, (end - frame) * channelCount, frame * channelCount);
      frame = end;
    }
    part = partEnd;
  }
  if (channelCount == 2) storeStereoSplit(state, filters);

  for (int band = 0; band < bandCount; ++band) {
    state->bandGain[band].store(bands[band].rider, std::memory_order_relaxed);
    state->limiterGain[band][0] = bands[band].limiter[0];
    if (channelCount == 2) state->limiterGain[band][1] = bands[band].limiter[1];
    const int32_t lowest = bands[band].lowestLimiter;
    state->lowestLimiterGain = lowest < state->lowestLimiterGain ? lowest : state->lowestLimiterGain;
  }
}

}  // namespace

#undef PLIVOX_INLINE
#undef PLIVOX_UNROLL_BANDS
