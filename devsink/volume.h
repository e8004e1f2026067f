// Volume and balance of devsink: the stored volume and balance, the device volume word and the
// software VolumeTable. setVolume, setPan and applyVolume run on the player's threads (host
// operations, open, the settings dialog); applyVolumeTable runs on the writer thread. The table
// (memory, present flag, the format and levels it was built for) is guarded by
// playbackLock(); the stored volume and balance are single words read without it.
#pragma once
#include <stdint.h>

// Host operations. -666 keeps the stored value and only applies it again.
void setVolume(int32_t volume);
void setPan(int32_t balance);
// Applies the stored volume and balance under the current option bits: the device word, or the
// VolumeTable in software mode; nothing while volume control is disabled (beyond refitting a
// table left from another format) or while no device is open.
void applyVolume();
// Rescales `length` bytes of PCM at `data` in place through the VolumeTable; called by the
// writer thread between a block's prepare and its write.
void applyVolumeTable(char* data, int32_t length);

// The stored values (clamped only by an applyVolume with a device open).
int32_t currentVolume();
int32_t currentBalance();

// What the VolumeTable holds, read under the lock: for the statistics of tests and tools.
struct VolumeTableInfo {
  bool present;
  int32_t sizeBytes;      // allocated size; 0 when no memory is held
  int32_t bitsPerSample;  // the format the entries were built for
  int32_t channels;
};
VolumeTableInfo volumeTableInfo();
