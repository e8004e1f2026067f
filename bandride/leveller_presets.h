// The leveller's named starting points: one table, read by plivox's --preset and by the
// generator of the LV2 bundle's presets (presets.ttl), so that both always offer the same
// names and values. Header only, constant data; no state, any thread.
#pragma once
#include <stdint.h>

#include "leveller_choices.h"

struct LevellerPreset {
  const char* name;    // plivox --preset NAME; the last part of the LV2 preset's URI
  const char* label;   // the LV2 preset's display name
  int32_t rangeDb;     // the LV2 "range" value of a rangeChoices row
  int32_t compression; // the LV2 "compression" value of a speedChoices row
  int32_t maxEqDb;     // the LV2 "max_eq" value of a bassChoices row
  const char* reason;  // one line for the user: why these values
};

constexpr LevellerPreset levellerPresets[] = {
    {"speech", "Speech", 24, 2, 0,
     "A single voice, often recorded quietly: the widest lift, soft compression as a voice has "
     "few loud peaks, and its tone left alone."},
    {"music-gentle", "Music, gentle", 12, 1, 0,
     "The smallest lift and the slowest riders: quiet passages come up a little and the music "
     "keeps its dynamics and tone."},
    {"tv-night", "TV and film night", 24, 4, 3,
     "Whispered dialogue raised the most and explosions brought down fastest, so a low volume "
     "stays right; +3 dB keeps bass and treble audible at that volume."},
    {"podcast", "Podcast", 18, 3, 0,
     "Hosts and guests recorded at different levels evened out, music stings held in check, "
     "voices' tone unchanged."},
};

// The plugin.ini counts of the leveller's choices for a preset's values.
constexpr int32_t presetRangeChoice(const LevellerPreset& p) {
  return choiceForPortValue(rangeChoices, p.rangeDb);
}
constexpr int32_t presetSpeedChoice(const LevellerPreset& p) {
  return choiceForPortValue(speedChoices, p.compression);
}
constexpr int32_t presetBassChoice(const LevellerPreset& p) {
  return choiceForPortValue(bassChoices, p.maxEqDb);
}
// Every preset names choices that exist.
constexpr bool presetsNameChoices() {
  for (const LevellerPreset& p : levellerPresets)
    if (presetRangeChoice(p) == 0 || presetSpeedChoice(p) == 0 || presetBassChoice(p) == 0)
      return false;
  return true;
}
static_assert(presetsNameChoices(), "a preset's value is one of its control's choices");
