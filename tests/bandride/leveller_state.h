// A snapshot of the leveller's whole static state, so that two paths can be run from the same
// start and compared, and the reset to the state of a freshly loaded library. Test thread only.
#pragma once
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <vector>

#include "band_gain.h"
#include "band_split.h"
#include "leveller_settings.h"

// Everything that processing reads or writes besides the block itself.
struct LevellerState {
  int32_t range, speed, bass;
  int32_t bandGain[bandCount];
  int32_t limiter[bandCount][2];
  SplitFilterState filters[2];
  std::vector<int32_t> low, middle, high;  // the work arrays, first `count` values

  static LevellerState capture(size_t count) {
    LevellerState s;
    s.range = levellerSettings.range.load();
    s.speed = levellerSettings.speed.load();
    s.bass = levellerSettings.bass.load();
    for (int b = 0; b < bandCount; ++b) {
      s.bandGain[b] = levellerSettings.bandGain[b].load();
      for (int c = 0; c < 2; ++c) s.limiter[b][c] = limiterGain[b][c];
    }
    memcpy(s.filters, splitFilters, sizeof splitFilters);
    s.low.assign(lowBand, lowBand + count);
    s.middle.assign(midBand, midBand + count);
    s.high.assign(highBand, highBand + count);
    return s;
  }

  void restore() const {
    levellerSettings.range = range;
    levellerSettings.speed = speed;
    levellerSettings.bass = bass;
    for (int b = 0; b < bandCount; ++b) {
      levellerSettings.bandGain[b] = bandGain[b];
      for (int c = 0; c < 2; ++c) limiterGain[b][c] = limiter[b][c];
    }
    memcpy(splitFilters, filters, sizeof splitFilters);
    std::copy(low.begin(), low.end(), lowBand);
    std::copy(middle.begin(), middle.end(), midBand);
    std::copy(high.begin(), high.end(), highBand);
  }

  bool operator==(const LevellerState& o) const {
    return range == o.range && speed == o.speed && bass == o.bass &&
           memcmp(bandGain, o.bandGain, sizeof bandGain) == 0 &&
           memcmp(limiter, o.limiter, sizeof limiter) == 0 &&
           memcmp(filters, o.filters, sizeof filters) == 0 && low == o.low &&
           middle == o.middle && high == o.high;
  }
};

// The state as the library has it when loaded: built-in choices, every gain 1.0, filters 0.
inline void resetLevellerState() {
  levellerSettings.range = rangeBuiltIn;
  levellerSettings.speed = speedBuiltIn;
  levellerSettings.bass = bassBuiltIn;
  for (int b = 0; b < bandCount; ++b) {
    levellerSettings.bandGain[b] = q17One;
    for (int c = 0; c < 2; ++c) limiterGain[b][c] = q17One;
  }
  memset(splitFilters, 0, sizeof splitFilters);
}
