// LevellerSettings and plugin.ini: the load at init and the save at quit. Runs on the player's
// thread that calls init or quit; the fields are relaxed atomics (see leveller_settings.h and
// leveller.h), so a save while blocks still flow writes each gain as it stands.
#include "leveller_settings.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "leveller.h"

namespace {

int32_t readInt(const char* section, const char* key, int32_t defaultValue, const char* path) {
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, defaultValue, path));
}

void writeInt(const char* section, const char* key, int32_t value, const char* path) {
  char text[16];
  snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WritePrivateProfileStringA(section, key, text, path);  // a failed write is ignored
}

// One choice from plugin.ini; a missing key keeps the current choice.
void loadChoice(const char* section, const LevellerChoiceGroup& group,
                std::atomic<int32_t>& choice, const char* path) {
  choice.store(readInt(section, group.iniKey, choice.load(std::memory_order_relaxed), path),
               std::memory_order_relaxed);
}

}  // namespace

LevellerChoices currentChoices(const LevellerSettings& settings) {
  return {settings.range.load(std::memory_order_relaxed),
          settings.speed.load(std::memory_order_relaxed),
          settings.bass.load(std::memory_order_relaxed)};
}

bool levellerIniPath(const DspModule* module, char* path) {
  char name[MAX_PATH];
  DWORD length = GetModuleFileNameA(module->libraryInstance, name, MAX_PATH);
  // 0 is a failure and MAX_PATH a truncated name; neither names the library's folder.
  if (length == 0 || length >= MAX_PATH) return false;
  name[length] = '\0';
  // The folder ends at the last backslash; a '/' counts too, which only the native build's
  // module names contain.
  size_t folderLength = 0;
  for (DWORD i = 0; i < length; ++i)
    if (name[i] == '\\' || name[i] == '/') folderLength = i + 1;
  if (folderLength + sizeof levellerIniFileName > MAX_PATH) return false;
  memcpy(path, name, folderLength);
  memcpy(path + folderLength, levellerIniFileName, sizeof levellerIniFileName);
  return true;
}

void loadLevellerSettings(const DspModule* module, LevellerSettings* settings,
                          LevellerCore* state) {
  char path[MAX_PATH];
  if (!levellerIniPath(module, path)) return;
  const char* section = module->description;
  LevellerSettings& s = *settings;
  loadChoice(section, rangeChoices, s.range, path);
  loadChoice(section, speedChoices, s.speed, path);
  loadChoice(section, bassChoices, s.bass, path);
  for (int band = 0; band < bandCount; ++band) {
    const int32_t gain = readInt(section, levellerGainKeys[band], unlearntBandGain, path);
    state->bandGain[band].store(boundedBandGain(gain), std::memory_order_relaxed);
  }
}

void saveLevellerSettings(const DspModule* module, const LevellerSettings* settings,
                          const LevellerCore* state) {
  char path[MAX_PATH];
  if (!levellerIniPath(module, path)) return;
  const char* section = module->description;
  const LevellerSettings& s = *settings;
  writeInt(section, rangeChoices.iniKey, s.range.load(std::memory_order_relaxed), path);
  writeInt(section, speedChoices.iniKey, s.speed.load(std::memory_order_relaxed), path);
  writeInt(section, bassChoices.iniKey, s.bass.load(std::memory_order_relaxed), path);
  for (int band = 0; band < bandCount; ++band) {
    const int32_t gain = state->bandGain[band].load(std::memory_order_relaxed);
    writeInt(section, levellerGainKeys[band], gain, path);
  }
}
