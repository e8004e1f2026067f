// The settings record as the real DLL stores it in the INI file, written out independently of
// the plug-in's own declaration so that the tests check the layout on disk: size, priority,
// flags, maxBlocks, reserved, bufferMs, maxBlockSize, minBlockSize, device.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct StoredSettings {
  uint32_t size;
  int8_t priority;
  uint8_t flags;
  int8_t maxBlocks;
  uint8_t reserved;
  int32_t bufferMs;
  int32_t maxBlockSize;
  int32_t minBlockSize;
  int32_t device;
};
#pragma pack(pop)
static_assert(sizeof(StoredSettings) == 24, "the stored record is 24 bytes");
