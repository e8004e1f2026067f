// Loading and saving of OutputSettings, the block limits derived from them, and the writer
// thread's priority. Runs on the player's thread (open, the settings dialog); the limits are
// read by the writer thread without a lock, one whole atomic word each.
#include "output_settings.h"

#include <string.h>

#include "playback_state.h"

const OutputSettings defaultSettings = {
#define DEFAULT_SETTING(type, name, initial) initial,
    OUTPUT_SETTINGS_FIELDS(DEFAULT_SETTING)
#undef DEFAULT_SETTING
};

OutputSettings liveSettings;
std::atomic<bool> settingsLoaded{false};
BlockLimits blockLimits;

const char settingsSection[] = "Out_mm2";
const char settingsKey[] = "ConfigStruct2";

void iniFilePath(char (&path)[iniPathCapacity]) {
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length >= MAX_PATH) length = MAX_PATH - 1;
  path[length] = '\0';
  replaceExtensionWithIni(path);
}

void replaceExtensionWithIni(char (&path)[iniPathCapacity]) {
  char* dot = strrchr(path, '.');
#ifndef _WIN32
  // Outside Windows an executable has no extension as a rule: a dot in a folder name is not one.
  const char* slash = strrchr(path, '/');
  if (dot != nullptr && slash != nullptr && dot < slash) dot = nullptr;
#endif
  if (dot != nullptr)
    strcpy(dot + 1, "ini");
  else
    strcat(path, ".ini");
}

static_assert(maxBlocksRange.highest <= slotCount, "every block the dialog offers has a slot");

OutputSettings validSettings(const OutputSettings& stored) {
  OutputSettings s = stored;
  const OutputSettings& d = defaultSettings;
  if (!settingOffered(priorityRange, s.priority)) s.priority = d.priority;
  // Bits 3..7 of flags mean nothing and the dialog keeps them: they stay.
  if (!settingOffered(maxBlocksRange, s.maxBlocks)) s.maxBlocks = d.maxBlocks;
  if (s.reserved != 0) s.reserved = d.reserved;
  if (!bufferMsOffered(s.bufferMs)) s.bufferMs = d.bufferMs;
  if (!settingOffered(maxBlockSizeRange, s.maxBlockSize)) s.maxBlockSize = d.maxBlockSize;
  if (!settingOffered(minBlockSizeRange, s.minBlockSize)) s.minBlockSize = d.minBlockSize;
  // -2 names no device and is kept, as any number from 0 up is, present or not: such a
  // device fails at open, as it should.
  if (s.device < -2) s.device = d.device;
  return s;
}

void loadSettings() {
  if (settingsLoaded.load(std::memory_order_acquire)) return;
  // config and open may come from two threads: the file is read once.
  EnterCriticalSection(playbackLock());
  if (!settingsLoaded.load(std::memory_order_relaxed)) {
    char path[iniPathCapacity];
    iniFilePath(path);
    // Read into a copy so that a value that fails never reaches the live record, not even
    // half of it.
    OutputSettings stored = defaultSettings;
    const BOOL read =
        GetPrivateProfileStructA(settingsSection, settingsKey, &stored, sizeof stored, path);
    liveSettings = read && stored.size == sizeof(OutputSettings) ? validSettings(stored)
                                                                   : defaultSettings;
    settingsLoaded.store(true, std::memory_order_release);
  }
  LeaveCriticalSection(playbackLock());
}

void storeLiveSettings(const OutputSettings& settings) {
#define STORE_SETTING(type, name, initial) settingStore(liveSettings.name, settings.name);
  OUTPUT_SETTINGS_FIELDS(STORE_SETTING)
#undef STORE_SETTING
}

void saveSettings() {
  char path[iniPathCapacity];
  iniFilePath(path);
  WritePrivateProfileStructA(settingsSection, settingsKey, &liveSettings, sizeof liveSettings,
                             path);
}

// Rounds up to a whole KiB; 64-bit so that a size near the 32-bit limit cannot wrap negative.
static int64_t roundUpToKiB(int32_t bytes) { return (static_cast<int64_t>(bytes) + 1023) & ~1023LL; }

void computeBlockLimits(int32_t bytesPerSecond) {
  // The minimum is nominal for 44100 bytes per second, the maximum for 176400 (CD audio).
  int64_t minBytes = clampToSetting(
      minBlockSizeRange,
      roundUpToKiB(MulDiv(settingValue(liveSettings.minBlockSize), bytesPerSecond, 44100)));
  int64_t maxBytes =
      roundUpToKiB(MulDiv(settingValue(liveSettings.maxBlockSize), bytesPerSecond, 176400));
  if (maxBytes < minBytes) maxBytes = minBytes;
  if (maxBytes > maxBlockSizeRange.highest) maxBytes = maxBlockSizeRange.highest;
  const int64_t blocks = clampToSetting(maxBlocksRange, settingValue(liveSettings.maxBlocks));
  blockLimits.maxBlocks.store(static_cast<int32_t>(blocks), std::memory_order_relaxed);
  blockLimits.maxBlockBytes.store(static_cast<int32_t>(maxBytes), std::memory_order_relaxed);
  blockLimits.minBlockBytes.store(static_cast<int32_t>(minBytes), std::memory_order_relaxed);
}

static const struct {
  const char* name;
  int platformPriority;
} priorityTable[4] = {
    {"Normal", THREAD_PRIORITY_NORMAL},
    {"Above Normal", THREAD_PRIORITY_ABOVE_NORMAL},
    {"Highest", THREAD_PRIORITY_HIGHEST},
    {"Time Critical", THREAD_PRIORITY_TIME_CRITICAL},
};

int threadPriorityFor(int32_t index) {
  return priorityTable[clampToSetting(priorityRange, index)].platformPriority;
}

void applyThreadPriority() {
  HANDLE thread = playbackState.writer.thread.load();
  if (thread == nullptr) return;
  SetThreadPriority(thread, threadPriorityFor(settingValue(liveSettings.priority)));
}

const char* priorityName(int32_t index) {
  if (!settingOffered(priorityRange, index)) return priorityTable[1].name;
  return priorityTable[index].name;
}
