// The fast path of processSamples: split, riders and limiters in one pass over a block, then
// the mix over the work arrays.
// Thread: the player's thread in processSamples; no lock.
#pragma once
#include <stdint.h>

// Levels one block of 1 or 2 channels (0 < frameCount * channelCount <= bandBufferCapacity)
// in place. Within a block the three riders depend only on their own band and the limiters
// only on their own band and channel, so one pass over the values, with every gain and filter
// in locals, gives bit for bit what split, levelBands and mix give one after the other: the
// same output, the same gains and filters, and the same work arrays.
void levelBlockFused(int16_t* samples, int32_t frameCount, int32_t channelCount);
