// The control ports' values to their choices (control_choices.h): the scale points of the
// leveller's choices (leveller_choices.h, which bandride.ttl follows), the ceiling's toggle and
// range. Pure functions; no state.
#include "control_choices.h"

#include "band_gain.h"

namespace {

// The choice whose scale point is nearest the port's value (the points rise with the
// choices); the built-in choice where there is no port or no number.
int32_t nearestChoice(const float* port, const LevellerChoiceGroup& group) {
  if (port == nullptr) return group.builtIn;
  float value = *port;
  if (value != value) return group.builtIn;  // NaN
  const auto point = [&group](int32_t i) { return static_cast<float>(group.rows[i].portValue); };
  // Beyond the outer points (infinities included) the outer choice is the nearest.
  if (value < point(0)) value = point(0);
  if (value > point(group.count - 1)) value = point(group.count - 1);
  int32_t best = 0;
  for (int32_t i = 1; i < group.count; ++i) {
    float distance = value - point(i), bestDistance = value - point(best);
    if ((distance < 0 ? -distance : distance) < (bestDistance < 0 ? -bestDistance : bestDistance))
      best = i;
  }
  return best + 1;
}

}  // namespace

LevellerChoices choicesFromControls(const float* rangeDb, const float* compression,
                                    const float* maxEqDb) {
  return {nearestChoice(rangeDb, rangeChoices), nearestChoice(compression, speedChoices),
          nearestChoice(maxEqDb, bassChoices)};
}

CeilingChoice ceilingFromControls(const float* on, const float* dbtp) {
  CeilingChoice choice{on != nullptr && *on > 0.0f, defaultLiveCeilingDbtp};
  if (dbtp != nullptr && *dbtp == *dbtp) {  // not NaN
    const double value = *dbtp;
    choice.dbtp = value < lowestCeilingDbtp ? lowestCeilingDbtp : (value > 0.0 ? 0.0 : value);
  }
  return choice;
}
