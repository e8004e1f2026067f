// The leveller's blocks: the guards of a block, its cut into slices of the work arrays'
// capacity, and its pieces, each levelled by the chosen kernel (kernels.cpp).
// Thread: whichever thread levels a state's blocks, one at a time per state; no lock.
#include "leveller.h"

#include <string.h>

#include "kernels.h"

namespace {

// The middle band's gain is read as it stands now, so the plan depends on when this runs: at the
// block's start and again at each later slice's start.
GainStagePlan planSlice(const LevellerCore* state, LevellerChoices choices) {
  return planGainStage(choices, state->bandGain[bandMiddle].load(std::memory_order_relaxed));
}

// The next frames of the block, cut where a slice ends.
int32_t levelPiece(LevellerCore* state, LevellerBlock* block, int16_t* piece,
                   int32_t pieceFrames, LevelRangeFn kernel) {
  // A null or empty piece consumes nothing, so framesDone stays put and the next piece continues
  // from the same frame.
  if (piece == nullptr || pieceFrames <= 0) return 0;
  const int32_t remaining = block->frameCount - block->framesDone;
  const int32_t frames = pieceFrames < remaining ? pieceFrames : remaining;
  // Frames that pass untouched are still counted, so the caller gets the same return values as for
  // a levelled block. Leaving here also keeps a channel count of 0 away from the division below.
  if (!block->levels) {
    block->framesDone += frames;
    return frames;
  }
  const int32_t channels = block->channelCount;
  const int32_t framesPerSlice = bandBufferCapacity / channels;
  for (int32_t left = frames; left > 0;) {
    // The position is worked out afresh from framesDone, so a piece may start or end anywhere in a
    // slice. If a slice held 1000 frames, framesDone 2300 would give inSlice 300 and sliceStart
    // 2000.
    const int32_t inSlice = block->framesDone % framesPerSlice;
    const int32_t sliceStart = block->framesDone - inSlice;
    // The first slice already has its plan from beginLevellerBlock. A piece that resumes inside a
    // slice must keep the old plan: the middle gain may have moved since, and a new plan would
    // make the output depend on the piece sizes.
    if (inSlice == 0 && sliceStart > 0) block->plan = planSlice(state, block->choices);
    const int32_t sliceFrames = block->frameCount - sliceStart < framesPerSlice
                                    ? block->frameCount - sliceStart
                                    : framesPerSlice;
    const int32_t take = left < sliceFrames - inSlice ? left : sliceFrames - inSlice;
    // The frame range counts from the slice's start, but `piece` points at the first frame still
    // to be levelled.
    kernel(state, block->plan, piece, inSlice, inSlice + take, channels);
    piece += static_cast<int64_t>(take) * channels;
    block->framesDone += take;
    left -= take;
  }
  return frames;
}

void levelWholeBlock(LevellerCore* state, LevellerChoices choices, int16_t* samples,
                     int32_t frameCount, int32_t channelCount, LevelRangeFn kernel) {
  LevellerBlock block;
  beginLevellerBlock(state, choices, frameCount, channelCount, &block);
  levelPiece(state, &block, samples, frameCount, kernel);
}

}  // namespace

void resetLevellerState(LevellerCore* state) {
  memset(state->splitFilters, 0, sizeof state->splitFilters);
  for (int band = 0; band < bandCount; ++band) {
    state->bandGain[band].store(q17One, std::memory_order_relaxed);
    for (int channel = 0; channel < 2; ++channel) state->limiterGain[band][channel] = q17One;
  }
  state->lowestLimiterGain = q17One;
}

void levelRangeReference(LevellerCore* state, const GainStagePlan& plan, int16_t* samples,
                         int32_t firstFrame, int32_t endFrame, int32_t channelCount) {
  // Stereo frames 100 to 149 become values 200 to 299: the bands are indexed by these, while
  // `samples` starts at the range's own first value.
  const int32_t firstValue = firstFrame * channelCount, endValue = endFrame * channelCount;
  splitBands(state, samples, endFrame - firstFrame, channelCount, firstValue);
  levelBands(state, plan, channelCount, firstValue, endValue);
  mixBands(state, samples, endValue - firstValue, firstValue);
}

void beginLevellerBlock(LevellerCore* state, LevellerChoices choices, int32_t frameCount,
                        int32_t channelCount, LevellerBlock* block) {
  *block = {choices, frameCount > 0 ? frameCount : 0, channelCount, 0, planSlice(state, choices),
            false};
  if (channelCount > 2) return;  // passes untouched
  if (channelCount > 0) {
    const int32_t framesPerSlice = bandBufferCapacity / channelCount;
    const int32_t firstSlice = block->frameCount < framesPerSlice ? block->frameCount : framesPerSlice;
    // No later slice is longer than the first, so this one test covers the whole block. With 2048
    // values of capacity, 1024 stereo frames fit and 1025 do not.
    block->levels = static_cast<int64_t>(firstSlice) * channelCount <= state->workCapacity;
  }
  if (frameCount <= 0 || channelCount <= 0) {
    block->frameCount = 0;
    levelBands(state, block->plan, 1, 0, 0);  // no values: the riders store their magnitudes
  }
}

int32_t levelBlockPiece(LevellerCore* state, LevellerBlock* block, int16_t* piece,
                        int32_t pieceFrames) {
  return levelPiece(state, block, piece, pieceFrames, levellerKernelRange(levellerKernel()));
}

void levelBlock(LevellerCore* state, LevellerChoices choices, int16_t* samples,
                int32_t frameCount, int32_t channelCount) {
  levelWholeBlock(state, choices, samples, frameCount, channelCount,
                  levellerKernelRange(levellerKernel()));
}

// Passing the reference range directly bypasses levellerKernel, so neither the environment nor a
// forced kernel affects this call.
void levelBlockReference(LevellerCore* state, LevellerChoices choices, int16_t* samples,
                         int32_t frameCount, int32_t channelCount) {
  levelWholeBlock(state, choices, samples, frameCount, channelCount, levelRangeReference);
}
