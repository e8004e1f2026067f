// The band split and mix of the reference path: one channel's split filters, the step that
// splits one value, and the two passes over a LevellerCore's work arrays (split into them,
// mix out of them). Thread: whichever thread levels the state's blocks; no lock.
#pragma once
#include <stdint.h>

struct LevellerCore;

// A block (or slice of one) holds at most this many values: 131,004 stereo frames, just under
// three seconds of 44.1 kHz stereo.
constexpr int32_t bandBufferCapacity = 262008;

// One channel's split memory: two low-pass stages for the low band, two more on the residual
// for the middle band. Zero when a state is made or reset; nothing else resets it.
struct SplitFilterState {
  int32_t lowStage1;
  int32_t lowStage2;  // the low band
  int32_t midStage1;
  int32_t midStage2;  // the middle band
};

// One step of a channel's split for input x; midShift is 1 on the first channel and 2 on the
// second (kept: the sound of every file levelled so far depends on it). The three band values
// add up to x exactly.
static inline void splitValue(SplitFilterState& f, int32_t midShift, int32_t x, int32_t& low,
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

// Splits frameCount frames of 1 or 2 channels into the work arrays, from value index
// firstValue on (firstValue + frameCount * channelCount <= bandBufferCapacity).
void splitBands(LevellerCore* state, const int16_t* samples, int32_t frameCount,
                int32_t channelCount, int32_t firstValue = 0);
// Writes the halved, clipped sum of the work arrays at firstValue.. into samples[0..count-1].
void mixBands(const LevellerCore* state, int16_t* samples, int32_t count, int32_t firstValue = 0);
