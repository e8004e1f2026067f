// processSamples: the guards of the calling contract and the slicing of large blocks, over
// either the fused pass or the reference path. Thread: the player's thread; no lock.
#include "process_samples.h"

#include "band_gain.h"
#include "band_split.h"
#include "fused_block.h"

namespace {

void levelSliceReference(int16_t* samples, int32_t frameCount, int32_t channelCount) {
  splitBands(samples, frameCount, channelCount);
  levelBands(frameCount, channelCount);
  mixBands(samples, frameCount * channelCount);
}

template <void (*levelSlice)(int16_t*, int32_t, int32_t)>
int32_t levelBlock(int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                   int32_t channelCount) {
  if (bitsPerSample != 16 || channelCount > 2) return frameCount;
  if (frameCount <= 0 || channelCount <= 0) {
    levelBands(0, channelCount);  // no values: the riders store their gains' magnitudes
    return frameCount;
  }
  if (samples == nullptr) return frameCount;
  // Whole frames per slice; the frame count is cut in 32 bits, so the value count of a block
  // never overflows.
  const int32_t framesPerSlice = bandBufferCapacity / channelCount;
  for (int32_t done = 0; done < frameCount;) {
    int32_t frames = frameCount - done < framesPerSlice ? frameCount - done : framesPerSlice;
    levelSlice(samples + static_cast<int64_t>(done) * channelCount, frames, channelCount);
    done += frames;
  }
  return frameCount;
}

}  // namespace

int32_t processSamples(DspModule*, int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                       int32_t channelCount) {
  return levelBlock<levelBlockFused>(samples, frameCount, bitsPerSample, channelCount);
}

int32_t processSamplesReference(int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                                int32_t channelCount) {
  return levelBlock<levelSliceReference>(samples, frameCount, bitsPerSample, channelCount);
}
