// The band split and mix: the two channels' split filters, the three static work arrays that
// carry a block's bands from the split through the gain stage to the mix, and the two passes
// of the reference path (split into the arrays, mix out of them).
// Thread: the player's thread that calls processSamples, one block at a time; no lock.
#pragma once
#include <stdint.h>

// A block (or slice of one) holds at most this many values: 131,004 stereo frames, just under
// three seconds of 44.1 kHz stereo.
constexpr int32_t bandBufferCapacity = 262008;

// One channel's split memory: two low-pass stages for the low band, two more on the residual
// for the middle band. Zero at load; nothing resets it.
struct SplitFilterState {
  int32_t lowStage1;
  int32_t lowStage2;  // the low band
  int32_t midStage1;
  int32_t midStage2;  // the middle band
};

extern SplitFilterState splitFilters[2];  // first and second channel
extern int32_t lowBand[bandBufferCapacity];
extern int32_t midBand[bandBufferCapacity];
extern int32_t highBand[bandBufferCapacity];

// One step of a channel's split for input x; midShift is 1 on the first channel and 2 on the
// second. The three band values add up to x exactly.
inline void splitValue(SplitFilterState& f, int32_t midShift, int32_t x, int32_t& low,
                       int32_t& middle, int32_t& high) {
  f.lowStage1 += (x - f.lowStage1) >> 4;
  f.lowStage2 += (f.lowStage1 - f.lowStage2) >> 4;
  int32_t residual = x - f.lowStage2;
  f.midStage1 += (residual - f.midStage1) >> 2;
  f.midStage2 += (f.midStage1 - f.midStage2) >> midShift;
  low = f.lowStage2;
  middle = f.midStage2;
  high = residual - f.midStage2;
}

// Splits a block of 1 or 2 channels (frameCount * channelCount <= bandBufferCapacity) into the
// work arrays, value index for value index.
void splitBands(const int16_t* samples, int32_t frameCount, int32_t channelCount);
// Writes the halved, clipped sum of the work arrays over value indexes 0..total-1.
void mixBands(int16_t* samples, int32_t total);

