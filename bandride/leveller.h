// The leveller "Marrowvane" as a component: LevellerState, the whole state of one leveller,
// and the calls that level blocks of 16-bit PCM with it. The DSP plug-in owns one state; any
// other host may own as many as it likes, each used by one thread at a time.
//
// How to use it:
//   LevellerState* state = new LevellerState;   // about 3 MB (the work arrays): not on a stack
//   resetLevellerState(state);                  // as a freshly loaded library has it (a new
//                                               // state starts so already)
//   LevellerChoices choices = {range, speed, bass};   // each host keeps its own
//   levelBlock(state, choices, samples, frameCount, channelCount);   // one block, in place
// A block handed in consecutive pieces (of any sizes, summing to its frame count) comes out,
// and leaves the state, bit for bit as one levelBlock call of the whole would:
//   LevellerBlock block;
//   beginLevellerBlock(state, choices, frameCount, channelCount, &block);
//   levelBlockPiece(state, &block, piece, pieceFrames);   // repeated, in order
// The block's choices, its outer ceiling (from the middle gain at its start) and its raise
// cadence (every 8th frame from its first) are fixed at beginLevellerBlock, and the pieces
// continue from them. Blocks and pieces alike run the fastest kernel that the processor has.
//
// A SmallLevellerState in place of a LevellerState holds 1024 frames' work and levels blocks of
// up to 1024 frames (in pieces or whole); a longer block passes it untouched, as its work
// would not fit.
//
// Samples are interleaved signed 16-bit values, frame by frame; 1 or 2 channels are levelled,
// a block of 3 or more channels passes untouched.
#pragma once
#include <atomic>
#include <stdint.h>

#include "band_gain.h"
#include "band_split.h"

// What levelling reads and writes: the filters, the gains, and the work arrays, which belong to
// the record that holds the core (LevellerWorkArrays below) and are sized by it.
struct LevellerCore {
  // The split's memory, first and second channel.
  SplitFilterState splitFilters[2] = {};
  // The riders' gains, Q17, low, middle, high, shared by the channels. Relaxed atomics: the
  // plug-in saves them at quit while blocks may still be levelled on another thread.
  std::atomic<int32_t> bandGain[bandCount] = {{q17One}, {q17One}, {q17One}};
  // The limiters' gains, Q17, per band and channel; never saved.
  int32_t limiterGain[bandCount][2] = {{q17One, q17One}, {q17One, q17One}, {q17One, q17One}};
  // The lowest limiter gain, Q17, that any value has left since a host last set it (a meter:
  // the LV2 plug-in sets it to 1.0 or the lowest limiter gain at each run's start). Levelling
  // only lowers it, and both paths give the same figure while it starts at or below 1.0.
  int32_t lowestLimiterGain = q17One;
  // The bands of the block being levelled, indexed like the slice of the block (by value
  // index), each of workCapacity values. Set once by the holder; never changed.
  int32_t workCapacity;
  int32_t* lowBand;
  int32_t* midBand;
  int32_t* highBand;

 protected:
  LevellerCore(int32_t capacity, int32_t* low, int32_t* middle, int32_t* high)
      : workCapacity(capacity), lowBand(low), midBand(middle), highBand(high) {}
};

// A core with work arrays of `capacity` values each. Slices are cut at bandBufferCapacity
// whatever the arrays hold (kept: the learnt gains and the sound of long blocks depend on where
// the cuts fall), so a smaller state levels only blocks whose first slice fits its arrays.
template <int32_t capacity>
struct LevellerWorkArrays : LevellerCore {
  LevellerWorkArrays() : LevellerCore(capacity, work[0], work[1], work[2]) {}
  int32_t work[bandCount][capacity];
};

// A state for blocks of any length: about 3 MB, not for a stack.
using LevellerState = LevellerWorkArrays<bandBufferCapacity>;
// A state for blocks of up to 1024 frames (24 KB of work arrays), for hosts that cut the stream
// into such blocks themselves.
constexpr int32_t smallLevellerBlockFrames = 1024;
using SmallLevellerState = LevellerWorkArrays<2 * smallLevellerBlockFrames>;

// Filters 0, all nine gains (and the lowest limiter gain) 1.0; the work arrays are left as they
// are (each block writes them before it reads them).
void resetLevellerState(LevellerCore* state);

// Levels one block in place. A block of no frames or no channels stores each band gain as its
// magnitude (kept: the riders take the magnitude at every block's start, and stored files hold
// gains written after such blocks); samples are not touched then.
void levelBlock(LevellerCore* state, LevellerChoices choices, int16_t* samples,
                int32_t frameCount, int32_t channelCount);
// The same by the reference path (splitBands, levelBands, mixBands): the oracle of the kernels.
// (levelBlockPiece follows the kernel of levelBlock; a test forces the reference through
// useLevellerKernel in kernels.h.)
void levelBlockReference(LevellerCore* state, LevellerChoices choices, int16_t* samples,
                         int32_t frameCount, int32_t channelCount);

// A block being levelled in pieces. Filled by beginLevellerBlock; opaque to its users.
struct LevellerBlock {
  LevellerChoices choices;
  int32_t frameCount;    // of the whole block
  int32_t channelCount;
  int32_t framesDone;    // levelled so far
  GainStagePlan plan;    // of the slice that framesDone lies in
  bool levels;           // 1 or 2 channels, and the first slice fits the state's work arrays
};

void beginLevellerBlock(LevellerCore* state, LevellerChoices choices, int32_t frameCount,
                        int32_t channelCount, LevellerBlock* block);
// Levels the next pieceFrames frames of the block in place; frames beyond the block's end are
// not touched. Returns how many frames of the piece belonged to the block (0 for a null piece).
int32_t levelBlockPiece(LevellerCore* state, LevellerBlock* block, int16_t* piece,
                        int32_t pieceFrames);
