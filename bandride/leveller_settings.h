// LevellerSettings: the leveller's three choices and its three learnt band gains, one static
// instance, and their plugin.ini file beside the library.
// Threads: the dialog (config's thread) writes the choices; processSamples (the player's
// audio thread) reads the choices once per block and reads and writes the band gains;
// init and quit (the player's thread) load and save them. No lock: every field is one 32-bit
// word, read and written whole through a relaxed atomic.
#pragma once
#include <atomic>
#include <stdint.h>
#include "plivox_dsp.h"

// Q17: 0x20000 stands for a gain of 1.0.
constexpr int32_t q17One = 0x20000;

// Band indexes of bandGain (and of the limiter gains).
constexpr int bandLow = 0;
constexpr int bandMiddle = 1;
constexpr int bandHigh = 2;
constexpr int bandCount = 3;

// Built-in choices: the ones whose labels carry the asterisk in the dialog.
constexpr int32_t rangeBuiltIn = 2;  // "18 dB*" (choices 1..3)
constexpr int32_t speedBuiltIn = 2;  // "Soft*"  (choices 1..4)
constexpr int32_t bassBuiltIn = 1;   // "Flat*"  (choices 1..3)

struct LevellerSettings {
  std::atomic<int32_t> range{rangeBuiltIn};
  std::atomic<int32_t> speed{speedBuiltIn};
  std::atomic<int32_t> bass{bassBuiltIn};
  std::atomic<int32_t> bandGain[bandCount] = {{q17One}, {q17One}, {q17One}};  // Q17
};

extern LevellerSettings levellerSettings;

// The full path of plugin.ini beside the library that module->libraryInstance names, into
// `path` (MAX_PATH bytes). False when the library's name cannot be had untruncated or the
// result does not fit: then the file is neither read nor written.
bool levellerIniPath(const DspModule* module, char* path);
// init: fills levellerSettings from plugin.ini, key by key, keeping the current choices and
// a gain of 2.0 for what is missing; a stored gain below 1.0 is read as 1.0.
void loadLevellerSettings(const DspModule* module);
// quit: writes all six keys, in the order Range, Speed, Bass, GainA1, GainA2, GainA3.
void saveLevellerSettings(const DspModule* module);
