// devsink's user settings (OutputSettings, stored as one binary value in the player's INI file)
// and the block limits derived from them (BlockLimits), plus the writer thread's priority.
// Threads: the player may run config (the settings dialog) and open on two of its threads at
// once. The rule that makes this safe: loadSettings fills the live record once, under
// playbackLock(), whichever of the two comes first; after it only the dialog writes the live
// record, one whole field at a time (settingStore), and every other reader loads each field
// once where it uses it (settingValue), so a reader sees each field from just before or just
// after a change. A field changed while open runs takes effect at that open or the next. The
// writer thread reads only blockLimits, one whole atomic word per limit.
#pragma once
#include <stdint.h>
#include <atomic>
#include <windows.h>

constexpr uint8_t flagVolumeControl = 1;   // "&Enable"
constexpr uint8_t flagReverseBalance = 2;  // "Reverse balance"
constexpr uint8_t flagSoftwareVolume = 4;  // "Alt setting mode": volume through the VolumeTable

// Every field of the stored record, in its order, with its default: the one list from which
// the record (OutputSettings), its defaults (defaultSettings) and the whole-record store
// (storeLiveSettings) are made, so that a new field is written here alone. What the dialog
// offers for a field is in the SettingRange table below.
#define OUTPUT_SETTINGS_FIELDS(FIELD)                                                          \
  FIELD(uint32_t, size,         sizeof(OutputSettings)) /* always 24, else rejected */         \
  FIELD(int8_t,   priority,     2)                      /* writer thread priority 0..3 */      \
  FIELD(uint8_t,  flags,        flagVolumeControl)      /* bits above; 3..7 kept as is */      \
  FIELD(int8_t,   maxBlocks,    8)                      /* most blocks at the device */        \
  FIELD(uint8_t,  reserved,     0)                      /* 0 */                                \
  FIELD(int32_t,  bufferMs,     2000)                   /* ring buffer (bufferMsOffered) */    \
  FIELD(int32_t,  maxBlockSize, 32768)                  /* bytes, nominal at 176400 B/s */     \
  FIELD(int32_t,  minBlockSize, 8192)                   /* bytes, nominal at 44100 B/s */      \
  FIELD(int32_t,  device,       -1)                     /* waveOut device; -1 the mapper */

// Stored format: 24 bytes, little-endian, in field order. Keep the layout exactly as it is.
struct OutputSettings {
#define DECLARE_SETTING(type, name, initial) type name;
  OUTPUT_SETTINGS_FIELDS(DECLARE_SETTING)
#undef DECLARE_SETTING
};
static_assert(sizeof(OutputSettings) == 24, "OutputSettings is the 24-byte stored record");

// What the settings dialog can set, each range stated once: the check of a stored record
// (validSettings), the clamps of the block limits (computeBlockLimits) and the dialog's sliders
// all take it from here, so that every value kept is one that the dialog offers.
struct SettingRange {
  int32_t lowest, highest;  // in the field's unit, both offered
  int32_t step;             // one position of the slider; offered values are multiples of it
};
constexpr SettingRange priorityRange = {0, 3, 1};                // index of priorityName
constexpr SettingRange maxBlocksRange = {2, 32, 1};              // blocks queued at the device
constexpr SettingRange bufferMsRange = {100, 10000, 100};        // and shortestBufferMs
constexpr SettingRange maxBlockSizeRange = {1024, 65536, 1024};  // bytes, shown in kB
constexpr SettingRange minBlockSizeRange = {1024, 32768, 1024};  // bytes, shown in kB
// The buffer slider's first position, below bufferMsRange.
constexpr int32_t shortestBufferMs = 50;

// Whether the dialog offers `value` in the range.
constexpr bool settingOffered(const SettingRange& range, int32_t value) {
  return value >= range.lowest && value <= range.highest && value % range.step == 0;
}
// `value` moved into the range (ignoring the step).
constexpr int64_t clampToSetting(const SettingRange& range, int64_t value) {
  return value < range.lowest ? range.lowest : value > range.highest ? range.highest : value;
}
// A slider's positions run from lowest / step to highest / step.
constexpr int32_t sliderPosition(const SettingRange& range, int32_t value) {
  return value / range.step;
}
constexpr int32_t sliderValue(const SettingRange& range, int32_t position) {
  return position * range.step;
}
// The buffer slider: position 0 is shortestBufferMs, the others bufferMsRange's steps.
constexpr bool bufferMsOffered(int32_t ms) {
  return ms == shortestBufferMs || settingOffered(bufferMsRange, ms);
}
constexpr int32_t bufferMsAt(int32_t position) {
  return position == 0 ? shortestBufferMs : sliderValue(bufferMsRange, position);
}

extern const OutputSettings defaultSettings;
// The live record: every other file reads it; the settings dialog writes it.
extern OutputSettings liveSettings;
// Set by the first loadSettings of the process; tests clear it to read the file again.
extern std::atomic<bool> settingsLoaded;

// One field of the live record, read or written whole (see the rule at the top).
template <typename T>
inline T settingValue(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline void settingStore(T& field, V value) {
  __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELAXED);
}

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
// return at once. A value that is missing, fails its checksum or length, or whose size field
// is not 24 gives the defaults; in a value that passes, each field that the dialog could not
// have set is taken at its default (validSettings).
void loadSettings();
// `stored` with every field outside what the settings dialog can set replaced by its default.
OutputSettings validSettings(const OutputSettings& stored);
// Stores every field of `settings` into the live record, one whole field at a time.
void storeLiveSettings(const OutputSettings& settings);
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
