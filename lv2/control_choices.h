// The three control ports and the leveller's choices: each port's value is taken to the
// nearest of its scale points (a tie to the lower one, beyond the outer points the outer one),
// an unconnected port or a NaN to the built-in choice. Pure functions; no state.
#pragma once
#include "band_gain.h"

// Range in dB (12, 18, 24), Compression 1..4 (Very soft .. Hard), Max EQ in dB (0, 3, 6), as
// bandride.ttl declares them, to the choices of LevellerChoices. Any pointer may be null.
LevellerChoices choicesFromControls(const float* rangeDb, const float* compression,
                                    const float* maxEqDb);
