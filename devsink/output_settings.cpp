// Loading and saving of OutputSettings, the block limits derived from them, and the writer
// thread's priority. Runs on the player's thread (open, the settings dialog); the limits are
// read by the writer thread without a lock, one whole atomic word each.
#include "output_settings.h"

#include <string.h>

#include "playback_state.h"

const OutputSettings defaultSettings = {
    sizeof(OutputSettings),  // size
    2,                       // priority: Highest
    flagVolumeControl,       // flags
    8,                       // maxBlocks
    0,                       // reserved
    2000,                    // bufferMs
    32768,                   // maxBlockSize
    8192,                    // minBlockSize
    -1,                      // device: the wave mapper
};

OutputSettings liveSettings;
bool settingsLoaded = false;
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

void loadSettings() {
  if (settingsLoaded) return;
  settingsLoaded = true;
  char path[iniPathCapacity];
  iniFilePath(path);
  // Read into a copy so that a value of another layout never reaches the live record.
  OutputSettings stored = defaultSettings;
  GetPrivateProfileStructA(settingsSection, settingsKey, &stored, sizeof stored, path);
  liveSettings = stored.size == sizeof(OutputSettings) ? stored : defaultSettings;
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
  int64_t minBytes = roundUpToKiB(MulDiv(liveSettings.minBlockSize, bytesPerSecond, 44100));
  if (minBytes < 1024) minBytes = 1024;
  if (minBytes > 32768) minBytes = 32768;
  int64_t maxBytes = roundUpToKiB(MulDiv(liveSettings.maxBlockSize, bytesPerSecond, 176400));
  if (maxBytes < minBytes) maxBytes = minBytes;
  if (maxBytes > 65536) maxBytes = 65536;
  int32_t blocks = liveSettings.maxBlocks;
  if (blocks < 2) blocks = 2;
  if (blocks > slotCount) blocks = slotCount;
  blockLimits.maxBlocks.store(blocks, std::memory_order_relaxed);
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
  if (index < 0) index = 0;
  if (index > 3) index = 3;
  return priorityTable[index].platformPriority;
}

void applyThreadPriority() {
  HANDLE thread = playbackState.writerThread.load();
  if (thread == nullptr) return;
  SetThreadPriority(thread, threadPriorityFor(liveSettings.priority));
}

const char* priorityName(int32_t index) {
  if (index < 0 || index > 3) return priorityTable[1].name;
  return priorityTable[index].name;
}
