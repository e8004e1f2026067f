// One instance of the LV2 plug-in: its ports, its own leveller, and where it stands on the
// stream's 1024-frame grid. Everything is allocated at instantiation; nothing in here is
// shared between instances.
// Threads (LV2's classes): instantiate, activate, restore and cleanup on the host's
// instantiation thread; connect_port and run on its audio thread; save on any thread, also
// while run goes on, reading only `published`.
#pragma once
#include <lv2/urid/urid.h>
#include <stdint.h>

#include "leveller.h"
#include "live_ceiling.h"
#include "meters.h"
#include "published_gains.h"

// The leveller's block: what `plivox render` hands the DSP plug-in by default. The stream is
// levelled on this grid whatever the sizes of the host's run calls, so that its sound does not
// depend on them, with no latency: a run call levels its frames as pieces of the grid's
// blocks at once.
constexpr int32_t levellerBlockFrames = 1024;
static_assert(levellerBlockFrames <= smallLevellerBlockFrames,
              "the instance's leveller holds one grid block's work");


struct BandrideInstance {
  int32_t channelCount;  // 1 or 2, by the plug-in's URI
  bool wideConversions;  // the stereo conversions at eight values a vector (AVX2 runs here)

  // Ports, as the host connects them (null until then).
  const float* audioIn[2];
  float* audioOut[2];
  const float* rangeDb;
  const float* compression;
  const float* maxEqDb;
  const float* ceilingOn;
  const float* ceilingDbtp;
  float* latencyFrames;  // output: the frames by which the output trails the input
  MeterPorts meters;

  // urid:map when the host offers it (for the state extension's keys), else null.
  LV2_URID_Map* map;

  SmallLevellerState* leveller;  // work arrays of one grid block, not of the largest block
  LevellerBlock block;       // the grid block being levelled
  int32_t blockFramesDone;   // of it; levellerBlockFrames (or more) means none is open

  PublishedGains published;  // the band gains as the last run left them

  LiveCeiling ceiling;       // the limiter after the leveller, while the ports switch it on

  int16_t pcm[2 * levellerBlockFrames];  // one piece, interleaved
};
