// The records that a DSP plug-in hands the Plivox player, and the getter's name.
// Shared by bandride (which fills them) and the plivox host (which calls them). All operations
// use the C calling convention, so a player that passes extra arguments does no harm.
#pragma once
#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DspModule DspModule;

struct DspModule {
  const char* description;     // module name, also its section in plugin.ini
  HWND parentWindow;           // filled by the player: owner of the settings dialog
  HINSTANCE libraryInstance;   // filled by the player: the plug-in's own module
  void (*config)(DspModule* module);
  int32_t (*init)(DspModule* module);
  int32_t (*processSamples)(DspModule* module, int16_t* samples, int32_t frameCount,
                            int32_t bitsPerSample, int32_t channelCount);
  void (*quit)(DspModule* module);
  void* userData;              // the player's; the plug-in never touches it
};

#define PLIVOX_DSP_VERSION 0x20        // DspHeader.version

typedef struct DspHeader {
  int32_t version;          // PLIVOX_DSP_VERSION
  const char* description;
  DspModule* (*getModule)(int32_t index);
} DspHeader;

typedef DspHeader* (*GetDspHeaderFn)(void);
#define PLIVOX_DSP_GETTER "plivoxDSPGetHeader2"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DspHeader) == 12, "DspHeader is 12 bytes on the 32-bit build");
static_assert(sizeof(DspModule) == 32, "DspModule is 32 bytes on the 32-bit build");
static_assert(offsetof(DspModule, processSamples) == 20, "processSamples at 20");
#endif

#ifdef __cplusplus
}
#endif
