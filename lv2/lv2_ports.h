// The port indexes of the two plug-ins of the bundle, as bandride.ttl declares them, and their
// URIs. Shared by the plug-in and its tests.
#pragma once
#include <stdint.h>

#define BANDRIDE_LV2_URI_STEREO "urn:plivox:bandride:stereo"
#define BANDRIDE_LV2_URI_MONO "urn:plivox:bandride:mono"

// Stereo: two audio inputs, two audio outputs, then the three controls.
enum StereoPort : uint32_t {
  stereoInLeft = 0,
  stereoInRight = 1,
  stereoOutLeft = 2,
  stereoOutRight = 3,
  stereoRange = 4,
  stereoCompression = 5,
  stereoMaxEq = 6,
  stereoPortCount = 7,
};

// Mono: one audio input, one audio output, then the three controls.
enum MonoPort : uint32_t {
  monoIn = 0,
  monoOut = 1,
  monoRange = 2,
  monoCompression = 3,
  monoMaxEq = 4,
  monoPortCount = 5,
};
