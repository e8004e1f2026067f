// Volume and balance: the stored values, the level arithmetic, the device volume word and the
// software VolumeTable with the block pass that applies it.
//
// Threads: setVolume, setPan and applyVolume run on the player's threads (host operations,
// open, the settings dialog); applyVolumeTable runs on the writer thread between a block's
// prepare and its write. playbackLock() guards the table as a whole (memory, size, present
// flag, the format and the levels it was built for); the present flag is also looked at once
// without the lock, so it is atomic. The stored volume and balance are single words read by the
// writer thread without the lock (relaxed atomics).
//
// Regimes, decided at each applyVolume while a device is open:
//   volume control on, software off   the device word; a present table is released
//   volume control on, software on    the table, rebuilt; the device at full volume when the
//                                     table was allocated (or refitted to a new format)
//   volume control off                whatever was last put into force stays; a table left
//                                     from another format is refitted to the open format with
//                                     the levels it was built with, so it is never read
//                                     beyond its size nor applied to another format
#include "volume.h"

#include <plivox_out.h>
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>

#include "output_settings.h"
#include "playback_state.h"

namespace {

constexpr int32_t fullVolume = 255;
constexpr int32_t maxBalance = 127;
constexpr DWORD deviceFullVolume = 0xFFFFFFFFu;  // both channels 65535

// 8-bit formats: 256 unsigned byte entries per channel half.
constexpr int32_t table8Bytes = 512;
// Other widths: 2 x 32769 signed 16-bit entries, negated magnitudes 0..32768 per half.
constexpr int32_t magnitudeEntries = 32769;
constexpr int32_t table16Bytes = 2 * magnitudeEntries * 2;  // 131076

std::atomic<int32_t> storedVolume{0};   // 0..255 once clamped
std::atomic<int32_t> storedBalance{0};  // -127..127 once clamped; negative toward the left

// The channel levels of one volume and balance: level = volume x 257 (0..65535).
struct Levels {
  int32_t volume;  // clamped, 0..255: the mono tables follow it
  int32_t left;    // 0..65535
  int32_t right;   // 0..65535
};

struct VolumeTable {
  void* memory;  // GMEM_ZEROINIT block of sizeBytes; null when none is held
  int32_t sizeBytes;
  std::atomic<bool> present;  // memory holds valid entries for the format below
  int32_t bitsPerSample;      // the format the entries were built for
  int32_t channels;
  Levels levels;  // the levels the entries were built with
};
VolumeTable volumeTable;

// The table outlives every device; its memory goes back when the library is unloaded.
struct TableOwner {
  ~TableOwner() {
    if (volumeTable.memory) GlobalFree(volumeTable.memory);
    volumeTable.memory = nullptr;
  }
} tableOwner;

int32_t tableBytesFor(int32_t bitsPerSample) {
  return bitsPerSample == 8 ? table8Bytes : table16Bytes;
}

bool tableFitsOpenFormat() {
  return volumeTable.bitsPerSample == playbackState.bitsPerSample.load() &&
         volumeTable.channels == playbackState.channels.load();
}

// Under the lock. Marks the table absent and frees its memory.
void releaseTable() {
  volumeTable.present.store(false);
  if (volumeTable.memory) GlobalFree(volumeTable.memory);
  volumeTable.memory = nullptr;
  volumeTable.sizeBytes = 0;
}

// Under the lock. Makes sure the memory holds at least the open format's table; allocates it
// zero-filled where there is none or it is too small, and then sets *allocated. Returns false
// if the memory cannot be had; the table is then left released.
bool reserveTable(bool* allocated) {
  const int32_t needed = tableBytesFor(playbackState.bitsPerSample.load());
  *allocated = false;
  if (volumeTable.memory && volumeTable.sizeBytes >= needed) return true;
  releaseTable();
  volumeTable.memory = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(needed));
  if (!volumeTable.memory) return false;
  volumeTable.sizeBytes = needed;
  *allocated = true;
  return true;
}

// Under the lock, with memory reserved for the open format. Writes the entries by the layout of
// the open format and records that format and the levels.
void fillTable(const Levels& levels) {
  const int32_t bits = playbackState.bitsPerSample.load();
  const int32_t channels = playbackState.channels.load();
  if (bits == 8) {
    uint8_t* entry = static_cast<uint8_t*>(volumeTable.memory);
    for (int32_t i = 0; i < 256; ++i) {
      if (channels == 1) {
        entry[i] = static_cast<uint8_t>(i * levels.volume / 256);  // 0..254
      } else {
        entry[i] = static_cast<uint8_t>(i * levels.left / 65536);         // 0..254
        entry[256 + i] = static_cast<uint8_t>(i * levels.right / 65536);  // 0..254
      }
    }
  } else {
    int16_t* entry = static_cast<int16_t*>(volumeTable.memory);
    for (int64_t k = 0; k < magnitudeEntries; ++k) {
      if (channels == 1) {
        entry[k] = static_cast<int16_t>(-(k * levels.volume / 256));  // -32640..0
      } else {
        // -ceil(k x level / 65536): -32768..0
        entry[k] = static_cast<int16_t>(-((k * levels.left + 65535) / 65536));
        entry[magnitudeEntries + k] = static_cast<int16_t>(-((k * levels.right + 65535) / 65536));
      }
    }
  }
  volumeTable.bitsPerSample = bits;
  volumeTable.channels = channels;
  volumeTable.levels = levels;
  volumeTable.present.store(true);
}

// Software mode: (re)builds the table for the open format with `levels`. The device goes to
// full volume when the table's memory is allocated, and when a table of another format is
// refitted to a new device. If the memory cannot be had, the table stays absent (blocks pass
// unchanged) and the device keeps its last word.
void buildTable(HWAVEOUT device, const Levels& levels) {
  EnterCriticalSection(playbackLock());
  const bool otherFormat = volumeTable.present.load() && !tableFitsOpenFormat();
  bool allocated = false;
  if (reserveTable(&allocated)) {
    if (allocated || otherFormat) waveOutSetVolume(device, deviceFullVolume);
    fillTable(levels);
  }
  LeaveCriticalSection(playbackLock());
}

// Volume control disabled: a table left from another format (an earlier open) is refitted to
// the open format with the levels that were in force, so that what the user hears stays the
// same and no block is processed with a table of another format or size.
void refitTableToOpenFormat(HWAVEOUT device) {
  if (!volumeTable.present.load()) return;
  EnterCriticalSection(playbackLock());
  if (volumeTable.present.load() && !tableFitsOpenFormat()) {
    const Levels inForce = volumeTable.levels;
    volumeTable.present.store(false);
    bool allocated = false;
    if (reserveTable(&allocated)) {
      waveOutSetVolume(device, deviceFullVolume);
      fillTable(inForce);
    }
  }
  LeaveCriticalSection(playbackLock());
}

// A 16-bit sample through one half of the table: entries hold negated magnitudes, so one
// entry serves both signs and -32768 has its own.
inline int16_t scaleSample(const int16_t* half, int16_t s) {
  return s <= 0 ? half[-static_cast<int32_t>(s)] : static_cast<int16_t>(-half[s]);
}

inline int16_t loadSample(const char* p) {
  int16_t s;
  std::memcpy(&s, p, 2);  // blocks after a draining remainder may start at odd addresses
  return s;
}

inline void storeSample(char* p, int16_t s) { std::memcpy(p, &s, 2); }

}  // namespace

void setVolume(int32_t volume) {
  if (volume != PLIVOX_KEEP_VOLUME) storedVolume.store(volume, std::memory_order_relaxed);
  applyVolume();
}

void setPan(int32_t balance) {
  if (balance != PLIVOX_KEEP_VOLUME) storedBalance.store(balance, std::memory_order_relaxed);
  applyVolume();
}

int32_t currentVolume() { return storedVolume.load(std::memory_order_relaxed); }
int32_t currentBalance() { return storedBalance.load(std::memory_order_relaxed); }

void applyVolume() {
  HWAVEOUT device = playbackState.deviceHandle.load();
  if (device == nullptr) return;  // stored unclamped; the next open applies them

  int32_t volume = storedVolume.load(std::memory_order_relaxed);
  int32_t balance = storedBalance.load(std::memory_order_relaxed);
  volume = volume < 1 ? 0 : volume >= fullVolume ? fullVolume : volume;
  balance = balance < -maxBalance ? -maxBalance : balance > maxBalance ? maxBalance : balance;
  storedVolume.store(volume, std::memory_order_relaxed);
  storedBalance.store(balance, std::memory_order_relaxed);

  const int32_t level = volume * 65535 / 255;  // volume x 257
  Levels levels = {volume, level, level};
  if (balance > 0) levels.left = (maxBalance - balance) * levels.left / maxBalance;
  if (balance < 0) levels.right = (maxBalance + balance) * levels.right / maxBalance;

  // waveOutSetVolume layout: low word left channel, high word right channel.
  DWORD word = (static_cast<DWORD>(levels.right) << 16) | static_cast<DWORD>(levels.left);
  const uint8_t flags = settingValue(liveSettings.flags);
  if (flags & flagReverseBalance) word = (word << 16) | (word >> 16);

  if (!(flags & flagVolumeControl)) {
    refitTableToOpenFormat(device);
    return;
  }
  if (!(flags & flagSoftwareVolume)) {
    if (volumeTable.present.load()) {
      EnterCriticalSection(playbackLock());
      releaseTable();
      LeaveCriticalSection(playbackLock());
    }
    waveOutSetVolume(device, word);
    return;
  }
  buildTable(device, levels);
}

void applyVolumeTable(char* data, int32_t length) {
  if (storedVolume.load(std::memory_order_relaxed) == fullVolume &&
      storedBalance.load(std::memory_order_relaxed) == 0)
    return;
  if (!volumeTable.present.load()) return;
  EnterCriticalSection(playbackLock());
  if (!volumeTable.present.load() || !tableFitsOpenFormat() || length <= 0) {
    LeaveCriticalSection(playbackLock());
    return;
  }
  const int32_t bits = volumeTable.bitsPerSample;
  const bool mono = volumeTable.channels == 1;
  if (bits == 8) {
    const uint8_t* entry = static_cast<const uint8_t*>(volumeTable.memory);
    uint8_t* b = reinterpret_cast<uint8_t*>(data);
    if (mono) {
      for (int32_t i = 0; i < length; ++i) b[i] = entry[b[i]];
    } else {
      // Pairs of bytes, left then right; a trailing odd byte stays as it is.
      for (int32_t i = 0; i + 1 < length; i += 2) {
        b[i] = entry[b[i]];
        b[i + 1] = entry[256 + b[i + 1]];
      }
    }
  } else if (bits == 16) {
    const int16_t* left = static_cast<const int16_t*>(volumeTable.memory);
    const int16_t* right = left + magnitudeEntries;
    if (mono) {
      for (int32_t i = 0; i + 2 <= length; i += 2) storeSample(data + i, scaleSample(left, loadSample(data + i)));
    } else {
      // Frames of two samples; trailing bytes of a partial frame stay as they are.
      for (int32_t i = 0; i + 4 <= length; i += 4) {
        storeSample(data + i, scaleSample(left, loadSample(data + i)));
        storeSample(data + i + 2, scaleSample(right, loadSample(data + i + 2)));
      }
    }
  }
  // Any other sample width passes unchanged.
  LeaveCriticalSection(playbackLock());
}

VolumeTableInfo volumeTableInfo() {
  EnterCriticalSection(playbackLock());
  VolumeTableInfo info = {volumeTable.present.load(), volumeTable.sizeBytes,
                          volumeTable.bitsPerSample, volumeTable.channels};
  LeaveCriticalSection(playbackLock());
  return info;
}
