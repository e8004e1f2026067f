// The band split and mix of the reference path, and the state they share with the fused pass:
// the split filters and the work arrays. Thread: the player's thread in processSamples; no lock.
#include "band_split.h"

#include "q17.h"

SplitFilterState splitFilters[2];
int32_t lowBand[bandBufferCapacity];
int32_t midBand[bandBufferCapacity];
int32_t highBand[bandBufferCapacity];

void splitBands(const int16_t* samples, int32_t frameCount, int32_t channelCount) {
  // The filters in locals: the work arrays are int32_t too, so stores to them would otherwise
  // force every filter stage through memory.
  SplitFilterState first = splitFilters[0], second = splitFilters[1];
  for (int32_t frame = 0; frame < frameCount; ++frame) {
    int32_t i = frame * channelCount;
    splitValue(first, 1, samples[i], lowBand[i], midBand[i], highBand[i]);
    if (channelCount == 2)
      splitValue(second, 2, samples[i + 1], lowBand[i + 1], midBand[i + 1], highBand[i + 1]);
  }
  splitFilters[0] = first;
  if (channelCount == 2) splitFilters[1] = second;
}

void mixBands(int16_t* samples, int32_t total) {
  for (int32_t j = 0; j < total; ++j) samples[j] = mixBandValues(lowBand[j], midBand[j], highBand[j]);
}
