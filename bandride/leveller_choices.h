// The leveller's three choices, each stated once: how many there are, which one is built in,
// each one's label in the dialog, its name on plivox's command line and its LV2 control value
// and label; and the names under which plugin.ini keeps them with the learnt gains. The gain
// stage (band_gain.cpp gives each choice's fixed-point meaning, in this order), the dialog, the
// presets, the LV2 controls and plivox's options all read it; tests hold bandride.rc and
// bandride.ttl to it. Header only, constant data; no state, any thread.
#pragma once
#include <stdint.h>

// One choice of a group; choices count from 1 in the order of the rows, as plugin.ini does.
struct LevellerChoiceRow {
  const char* dialogLabel;  // its radio button's text; "*" marks the built-in one
  const char* optionName;   // plivox --range NAME, --compression NAME, --max-eq NAME
  int32_t portValue;        // the LV2 control's value: dB for Range and Max EQ, 1..4 for Speed
  const char* portLabel;    // the LV2 scale point's label
};

struct LevellerChoiceGroup {
  const char* iniKey;       // its key in plugin.ini's section
  const char* portSymbol;   // the LV2 control's symbol
  int32_t count;
  int32_t builtIn;          // the choice that nothing stored gives
  LevellerChoiceRow rows[4];
};

constexpr LevellerChoiceGroup rangeChoices = {
    "Range", "range", 3, 2,
    {{"12 dB", "12", 12, "12 dB"}, {"18 dB*", "18", 18, "18 dB"}, {"24 dB", "24", 24, "24 dB"}}};
constexpr LevellerChoiceGroup speedChoices = {
    "Speed", "compression", 4, 2,
    {{"Very soft", "very-soft", 1, "Very soft"},
     {"Soft*", "soft", 2, "Soft"},
     {"Medium", "medium", 3, "Medium"},
     {"Hard", "hard", 4, "Hard"}}};
constexpr LevellerChoiceGroup bassChoices = {
    "Bass", "max_eq", 3, 1,
    {{"Flat*", "flat", 0, "Flat"}, {"+3 dB", "3", 3, "+3 dB"}, {"+6 dB", "6", 6, "+6 dB"}}};

// The choice (1..count) whose LV2 value is `portValue`, 0 for none.
constexpr int32_t choiceForPortValue(const LevellerChoiceGroup& group, int32_t portValue) {
  for (int32_t i = 0; i < group.count; ++i)
    if (group.rows[i].portValue == portValue) return i + 1;
  return 0;
}

// plugin.ini: its file name beside the plug-in, and the keys of the three learnt band gains
// (low, middle, high) beside the choices' keys, in one section named after the player.
constexpr char levellerIniFileName[] = "plugin.ini";
constexpr const char* levellerGainKeys[3] = {"GainA1", "GainA2", "GainA3"};
