// The control ports' values to their choices (control_choices.h): the scale points in the
// order of the leveller's choices (bandride.ttl gives the same values and labels), the
// ceiling's toggle and range. Pure functions; no state.
#include "control_choices.h"

#include "band_gain.h"

namespace {

template <int count>
int32_t nearestChoice(const float* port, const float (&points)[count], int32_t builtIn) {
  if (port == nullptr) return builtIn;
  float value = *port;
  if (value != value) return builtIn;  // NaN
  // Beyond the outer points (infinities included) the outer choice is the nearest.
  if (value < points[0]) value = points[0];
  if (value > points[count - 1]) value = points[count - 1];
  int32_t best = 0;
  for (int32_t i = 1; i < count; ++i) {
    float distance = value - points[i], bestDistance = value - points[best];
    if ((distance < 0 ? -distance : distance) < (bestDistance < 0 ? -bestDistance : bestDistance))
      best = i;
  }
  return best + 1;
}

constexpr float rangePointsDb[3] = {12, 18, 24};        // "12 dB", "18 dB*", "24 dB"
constexpr float compressionPoints[4] = {1, 2, 3, 4};    // "Very soft", "Soft*", "Medium", "Hard"
constexpr float maxEqPointsDb[3] = {0, 3, 6};           // "Flat*", "+3 dB", "+6 dB"

}  // namespace

LevellerChoices choicesFromControls(const float* rangeDb, const float* compression,
                                    const float* maxEqDb) {
  return {nearestChoice(rangeDb, rangePointsDb, rangeBuiltIn),
          nearestChoice(compression, compressionPoints, speedBuiltIn),
          nearestChoice(maxEqDb, maxEqPointsDb, bassBuiltIn)};
}

CeilingChoice ceilingFromControls(const float* on, const float* dbtp) {
  CeilingChoice choice{on != nullptr && *on > 0.0f, defaultLiveCeilingDbtp};
  if (dbtp != nullptr && *dbtp == *dbtp) {  // not NaN
    const double value = *dbtp;
    choice.dbtp = value < lowestCeilingDbtp ? lowestCeilingDbtp : (value > 0.0 ? 0.0 : value);
  }
  return choice;
}
