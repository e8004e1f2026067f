// The plug-ins' meters (see meters.h). Audio thread only; no state of its own.
#include "meters.h"

#include <math.h>

float meterDbFromQ17(int32_t gain, float topDb) {
  if (gain <= 0) return meterFloorDb;  // a gain of 0 is -inf dB
  float db = 20.0f * log10f(static_cast<float>(gain) / static_cast<float>(q17One));
  return db < meterFloorDb ? meterFloorDb : (db > topDb ? topDb : db);
}

void startLimitMeter(LevellerCore* state, int32_t channelCount) {
  int32_t lowest = q17One;  // a limiter above 1.0 (just recovered) cuts nothing
  for (int band = 0; band < bandCount; ++band)
    for (int channel = 0; channel < channelCount; ++channel)
      if (state->limiterGain[band][channel] < lowest) lowest = state->limiterGain[band][channel];
  state->lowestLimiterGain = lowest;
}

void writeMeters(const MeterPorts& ports, const LevellerCore* state) {
  for (int band = 0; band < bandCount; ++band)
    if (ports.gainDb[band] != nullptr)
      *ports.gainDb[band] =
          meterDbFromQ17(state->bandGain[band].load(std::memory_order_relaxed), gainMeterTopDb);
  if (ports.limitDb != nullptr) *ports.limitDb = meterDbFromQ17(state->lowestLimiterGain, 0.0f);
}
