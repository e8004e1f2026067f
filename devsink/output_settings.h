// devsink's user settings (OutputSettings, stored as one binary value in the player's INI file)
// and the block limits derived from them (BlockLimits), plus the writer thread's priority.
// Threads: loadSettings/saveSettings run on the player's thread (open or the settings dialog);
// the writer thread reads blockLimits. No lock: every limit is one whole 32-bit word (atomic),
// and the live record is written only by the dialog and by the first load.
#pragma once
#include <stdint.h>
#include <atomic>
#include <windows.h>

// Stored format: 24 bytes, little-endian, in field order. Keep the layout exactly as it is.
struct OutputSettings {
  uint32_t size;         // always 24; a stored record with any other value is rejected
  int8_t priority;       // writer thread priority index 0..3
  uint8_t flags;         // volume option bits below; bits 3..7 are kept as they are
  int8_t maxBlocks;      // most blocks queued at the device (dialog: 2..32)
  uint8_t reserved;      // 0
  int32_t bufferMs;      // ring buffer length (dialog: 50, 100..10000)
  int32_t maxBlockSize;  // largest block in bytes, nominal at 176400 bytes per second
  int32_t minBlockSize;  // smallest block in bytes, nominal at 44100 bytes per second
  int32_t device;        // waveOut device number; -1 is the wave mapper
};
static_assert(sizeof(OutputSettings) == 24, "OutputSettings is the 24-byte stored record");

constexpr uint8_t flagVolumeControl = 1;   // "&Enable"
constexpr uint8_t flagReverseBalance = 2;  // "Reverse balance"
constexpr uint8_t flagSoftwareVolume = 4;  // "Alt setting mode": volume through the VolumeTable

extern const OutputSettings defaultSettings;
// The live record: every other file reads it; the settings dialog writes it.
extern OutputSettings liveSettings;
// Set by the first loadSettings of the process; tests clear it to read the file again.
extern bool settingsLoaded;

// The three limits that the writer thread obeys; all 0 until the first computeBlockLimits.
// Written by open and by the settings dialog, read by the writer thread on every pass.
struct BlockLimits {
  std::atomic<int32_t> maxBlocks;      // 2..32
  std::atomic<int32_t> minBlockBytes;  // 1024..32768, a multiple of 1024
  std::atomic<int32_t> maxBlockBytes;  // minBlockBytes..65536, a multiple of 1024
};
extern BlockLimits blockLimits;

// Section and key of the stored record in the player's INI file.
extern const char settingsSection[];  // "Out_mm2"
extern const char settingsKey[];      // "ConfigStruct2"

// The player's INI file: its executable's full path with the extension replaced by "ini"
// (".ini" appended where the file name has no extension). Built anew on every call.
constexpr size_t iniPathCapacity = MAX_PATH + 8;
void iniFilePath(char (&path)[iniPathCapacity]);
// Turns an executable's path (at most MAX_PATH - 1 characters) into its INI file's path.
void replaceExtensionWithIni(char (&path)[iniPathCapacity]);

// Fills liveSettings from the INI file the first time it is called in the process; later calls
// return at once. A missing value or one whose size field is not 24 gives the defaults.
void loadSettings();
// Writes liveSettings to the INI file; called only when the settings dialog has closed.
void saveSettings();
// Recomputes blockLimits from liveSettings for a stream of `bytesPerSecond`.
void computeBlockLimits(int32_t bytesPerSecond);
// Sets the writer thread's priority from liveSettings.priority (clamped to 0..3) if the thread
// exists; otherwise does nothing.
void applyThreadPriority();
// The platform priority for a priority index, clamped to 0..3.
int threadPriorityFor(int32_t index);
// Display name of a priority index: "Normal", "Above Normal", "Highest", "Time Critical";
// "Above Normal" for any index outside 0..3.
const char* priorityName(int32_t index);
