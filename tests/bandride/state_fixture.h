// A snapshot of a leveller's whole state and of the plug-in's choices, so that two paths can be
// run from the same start and compared, and the reset of the plug-in's leveller to the state of
// a freshly loaded library. Test thread only.
#pragma once
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <vector>

#include "leveller.h"
#include "process_samples.h"

// Everything that levelling reads or writes besides the block itself: the state's filters and
// gains, the first `count` values of its work arrays, and the plug-in's choices.
struct StateSnapshot {
  LevellerChoices choices;
  int32_t bandGain[bandCount];
  int32_t limiter[bandCount][2];
  int32_t lowestLimiter;
  SplitFilterState filters[2];
  std::vector<int32_t> low, middle, high;

  static StateSnapshot capture(size_t count, const LevellerCore* state = &levellerState) {
    StateSnapshot s;
    s.choices = currentChoices(levellerSettings);
    for (int b = 0; b < bandCount; ++b) {
      s.bandGain[b] = state->bandGain[b].load();
      for (int c = 0; c < 2; ++c) s.limiter[b][c] = state->limiterGain[b][c];
    }
    s.lowestLimiter = state->lowestLimiterGain;
    memcpy(s.filters, state->splitFilters, sizeof s.filters);
    s.low.assign(state->lowBand, state->lowBand + count);
    s.middle.assign(state->midBand, state->midBand + count);
    s.high.assign(state->highBand, state->highBand + count);
    return s;
  }

  void restore(LevellerCore* state = &levellerState) const {
    levellerSettings.range = choices.range;
    levellerSettings.speed = choices.speed;
    levellerSettings.bass = choices.bass;
    for (int b = 0; b < bandCount; ++b) {
      state->bandGain[b] = bandGain[b];
      for (int c = 0; c < 2; ++c) state->limiterGain[b][c] = limiter[b][c];
    }
    state->lowestLimiterGain = lowestLimiter;
    memcpy(state->splitFilters, filters, sizeof filters);
    std::copy(low.begin(), low.end(), state->lowBand);
    std::copy(middle.begin(), middle.end(), state->midBand);
    std::copy(high.begin(), high.end(), state->highBand);
  }

  bool operator==(const StateSnapshot& o) const {
    return choices.range == o.choices.range && choices.speed == o.choices.speed &&
           choices.bass == o.choices.bass && memcmp(bandGain, o.bandGain, sizeof bandGain) == 0 &&
           memcmp(limiter, o.limiter, sizeof limiter) == 0 && lowestLimiter == o.lowestLimiter &&
           memcmp(filters, o.filters, sizeof filters) == 0 && low == o.low &&
           middle == o.middle && high == o.high;
  }
};

// The plug-in's leveller as the library has it when loaded: built-in choices, every gain 1.0,
// filters 0.
inline void resetLevellerState() {
  levellerSettings.range = rangeBuiltIn;
  levellerSettings.speed = speedBuiltIn;
  levellerSettings.bass = bassBuiltIn;
  resetLevellerState(&levellerState);
}

// processSamples by the reference path, on the plug-in's leveller.
inline int32_t processSamplesReference(int16_t* samples, int32_t frameCount, int32_t bitsPerSample,
                                       int32_t channelCount) {
  if (bitsPerSample == 16)
    levelBlockReference(&levellerState, currentChoices(levellerSettings), samples, frameCount,
                        channelCount);
  return frameCount;
}

// Levels `reference` by the reference path and then `fast` by processSamples, both from the
// plug-in's leveller as it stands (`values` is the block's length in values). Leaves the state
// that processSamples left; true when it equals the state that the reference path left.
inline bool levelByBothPaths(std::vector<int16_t>& reference, std::vector<int16_t>& fast,
                             int32_t frames, int32_t channels, size_t values) {
  StateSnapshot start = StateSnapshot::capture(values);
  processSamplesReference(reference.data(), frames, 16, channels);
  StateSnapshot afterReference = StateSnapshot::capture(values);
  start.restore();
  processSamples(nullptr, fast.data(), frames, 16, channels);
  return StateSnapshot::capture(values) == afterReference;
}

// The plan that the plug-in's next block would be levelled with.
inline GainStagePlan currentPlan() {
  return planGainStage(currentChoices(levellerSettings), levellerState.bandGain[bandMiddle].load());
}
