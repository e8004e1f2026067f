// LevellerSettings: the plug-in's three live choices, and plugin.ini beside the library, which
// holds them together with the band gains that the plug-in's LevellerState has learnt.
// Threads: the dialog (config's thread) writes the choices; processSamples (the player's
// audio thread) reads them once per block; init and quit (the player's thread) load and save
// choices and gains. No lock: every field is one 32-bit word, read and written whole through a
// relaxed atomic.
#pragma once
#include <atomic>
#include <stdint.h>

#include "band_gain.h"
#include "plivox_dsp.h"

struct LevellerCore;

struct LevellerSettings {
  std::atomic<int32_t> range{rangeBuiltIn};
  std::atomic<int32_t> speed{speedBuiltIn};
  std::atomic<int32_t> bass{bassBuiltIn};
};

// The choices as one block is levelled with them: each read once, whole.
LevellerChoices currentChoices(const LevellerSettings& settings);

// The full path of plugin.ini beside the library that module->libraryInstance names, into
// `path` (MAX_PATH bytes). False when the library's name cannot be had untruncated or the
// result does not fit: then the file is neither read nor written.
bool levellerIniPath(const DspModule* module, char* path);
// init: fills the choices and the state's band gains from plugin.ini, key by key, keeping the
// current choices and a gain of 2.0 for what is missing; a stored gain below 1.0 is read as 1.0,
// one above highestBandGain as that.
void loadLevellerSettings(const DspModule* module, LevellerSettings* settings,
                          LevellerCore* state);
// quit: writes all six keys, in the order Range, Speed, Bass, GainA1, GainA2, GainA3.
void saveLevellerSettings(const DspModule* module, const LevellerSettings* settings,
                          const LevellerCore* state);
