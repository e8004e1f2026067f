// The band split and mix of the reference path. Thread: whichever thread levels the state's
// blocks; no lock.
#include "band_split.h"

#include "leveller.h"
#include "q17.h"

void splitBands(LevellerCore* state, const int16_t* samples, int32_t frameCount,
                int32_t channelCount, int32_t firstValue) {
  // The filters in locals: the work arrays are int32_t too, so stores to them would otherwise
  // force every filter stage through memory.
  SplitFilterState first = state->splitFilters[0], second = state->splitFilters[1];
  int32_t* low = state->lowBand + firstValue;
  int32_t* middle = state->midBand + firstValue;
  int32_t* high = state->highBand + firstValue;
  for (int32_t frame = 0; frame < frameCount; ++frame) {
    int32_t i = frame * channelCount;
    splitValue(first, 1, samples[i], low[i], middle[i], high[i]);
    if (channelCount == 2)
      splitValue(second, 2, samples[i + 1], low[i + 1], middle[i + 1], high[i + 1]);
  }
  state->splitFilters[0] = first;
  if (channelCount == 2) state->splitFilters[1] = second;
}

void mixBands(const LevellerCore* state, int16_t* samples, int32_t count, int32_t firstValue) {
  const int32_t* low = state->lowBand + firstValue;
  const int32_t* middle = state->midBand + firstValue;
  const int32_t* high = state->highBand + firstValue;
  for (int32_t j = 0; j < count; ++j) samples[j] = mixBandValues(low[j], middle[j], high[j]);
}
