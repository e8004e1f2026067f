// processSamples and the plug-in's one leveller. Thread: the player's thread; no lock.
#include "process_samples.h"

LevellerSettings levellerSettings;
LevellerState levellerState;

int32_t processSamples(DspModule*, int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                       int32_t channelCount) {
  if (bitsPerSample == 16)
    levelBlock(&levellerState, currentChoices(levellerSettings), samples, frameCount, channelCount);
  return frameCount;
}
