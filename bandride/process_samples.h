// The plug-in's one leveller: its live choices, its state, and processSamples, the module's
// per-block operation. Thread: the player's thread that calls processSamples; no lock.
#pragma once
#include <stdint.h>

#include "leveller.h"
#include "leveller_settings.h"
#include "plivox_dsp.h"

// The Win32 interface has one module per process, so the plug-in has one of each.
extern LevellerSettings levellerSettings;
extern LevellerState levellerState;

// Levels a 16-bit block in place with levellerState and the choices as they stand at the
// block's start; blocks of other sample sizes pass untouched (see levelBlock for the rest).
// Returns frameCount.
int32_t processSamples(DspModule* module, int16_t* samples, int32_t frameCount,
                       int32_t bitsPerSample, int32_t channelCount);
