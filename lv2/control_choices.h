// The control ports and what they choose. The leveller's three: each port's value is taken to
// the nearest of its scale points (a tie to the lower one, beyond the outer points the outer
// one), an unconnected port or a NaN to the built-in choice. The ceiling's two: a toggle
// (on above 0, as LV2 reads a toggled port; off when unconnected or NaN) and a level in dBTP
// clamped to -20..0 (an unconnected port or a NaN: the port's default, -1). Pure functions;
// no state.
#pragma once
#include "band_gain.h"

// Range in dB (12, 18, 24), Compression 1..4 (Very soft .. Hard), Max EQ in dB (0, 3, 6), as
// bandride.ttl declares them, to the choices of LevellerChoices. Any pointer may be null.
LevellerChoices choicesFromControls(const float* rangeDb, const float* compression,
                                    const float* maxEqDb);

// The true-peak ceiling after the leveller, as `plivox render --ceiling` sets it.
struct CeilingChoice {
  bool on;
  double dbtp;  // -20..0
};

constexpr double lowestCeilingDbtp = -20.0;
constexpr double defaultLiveCeilingDbtp = -1.0;

// Either pointer may be null.
CeilingChoice ceilingFromControls(const float* on, const float* dbtp);
