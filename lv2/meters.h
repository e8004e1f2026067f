// The plug-ins' meters: four output control ports that show, in dB, the riders' three band
// gains as a run leaves them and the deepest limiter cut during that run. Audio thread only
// (run); the ports are the host's, written once per run. Real-time safe: no allocation, no
// lock, no system call.
#pragma once
#include <stdint.h>

#include "leveller.h"

// The ports' lower end, the ports' upper end for the gains (just above the riders' top,
// 24.08 dB): values beyond are shown at the end.
constexpr float meterFloorDb = -24.0f;
constexpr float gainMeterTopDb = 24.1f;

struct MeterPorts {
  float* gainDb[bandCount];  // low, middle, high; null until connected
  float* limitDb;
};

// A Q17 gain in dB (1.0 is 0 dB), within the meters' range.
float meterDbFromQ17(int32_t gain, float topDb);

// Before a run's first frame: the limit meter starts from the limiters' gains as they stand,
// so that a cut that is still recovering counts in this run too.
void startLimitMeter(LevellerCore* state, int32_t channelCount);
// After a run's last frame: every connected meter.
void writeMeters(const MeterPorts& ports, const LevellerCore* state);
