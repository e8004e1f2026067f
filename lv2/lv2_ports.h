// The port indexes of the two plug-ins of the bundle, as bandride.ttl declares them, and their
// URIs. Shared by the plug-in and its tests.
#pragma once
#include <stdint.h>

#define BANDRIDE_LV2_URI_STEREO "urn:plivox:bandride:stereo"
#define BANDRIDE_LV2_URI_MONO "urn:plivox:bandride:mono"

// Stereo: two audio inputs, two audio outputs, the three controls, then the four meters
// (output controls: the three band gains and the limiters' deepest cut, in dB), then the
// ceiling's toggle and level and the latency they cause (an output control, in frames).
enum StereoPort : uint32_t {
  stereoInLeft = 0,
  stereoInRight = 1,
  stereoOutLeft = 2,
  stereoOutRight = 3,
  stereoRange = 4,
  stereoCompression = 5,
  stereoMaxEq = 6,
  stereoGainLow = 7,
  stereoGainMid = 8,
  stereoGainHigh = 9,
  stereoLimit = 10,
  stereoCeilingOn = 11,
  stereoCeiling = 12,
  stereoLatency = 13,
  stereoPortCount = 14,
};

// Mono: one audio input, one audio output, the three controls, the four meters, the ceiling's
// two controls and the latency.
enum MonoPort : uint32_t {
  monoIn = 0,
  monoOut = 1,
  monoRange = 2,
  monoCompression = 3,
  monoMaxEq = 4,
  monoGainLow = 5,
  monoGainMid = 6,
  monoGainHigh = 7,
  monoLimit = 8,
  monoCeilingOn = 9,
  monoCeiling = 10,
  monoLatency = 11,
  monoPortCount = 12,
};
