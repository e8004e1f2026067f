// The record that an output plug-in hands the Plivox player, and the getter's name.
// Shared by devsink (which fills it) and the plivox host (which calls it). All operations use
// the C calling convention, so a player that passes extra arguments does no harm.
#pragma once
#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The calling contract that the player and an output plug-in share.
#define PLIVOX_OUT_VERSION 0x10        // OutputModule.version
#define PLIVOX_MAX_WRITE_BYTES 8192    // the most bytes one write call may carry
#define PLIVOX_KEEP_VOLUME (-666)      // setVolume/setPan: keep the stored value, apply it again

// Which calls may come from which thread (what devsink relies on and a host must keep):
//  - Playback of a stream: open, then any number of canWrite, write, isPlaying, pause, flush,
//    getOutputTime and getWrittenTime, then close. These come from one thread at a time (any
//    one of the player's threads, but never two at once): write moves the ring's write
//    position without a lock. write, flush and close only between an open that succeeded and
//    its close; close exactly once for each such open.
//  - setVolume and setPan: any thread, at any time, also while no device is open and while the
//    playback calls run on another thread (one that meets a close may set the volume of the
//    device that is going away, which does no harm; the next open applies it again).
//  - config and about: any thread, also while a stream plays on another thread; they return
//    when the user has closed the box. config may run at the same time as open: the settings
//    are read from the INI file once, by whichever comes first, and afterwards the dialog
//    changes one whole setting at a time, which open and the writer thread read as they find
//    it (the device and buffer length act at the next open, the rest at once).
//  - init and quit: before the first and after the last of all other calls.
//  - After close (or quit) returns, no thread of the plug-in runs its code any more: the player
//    may free the library at once.
typedef struct OutputModule {
  int32_t version;          // PLIVOX_OUT_VERSION
  const char* description;  // display name, also the caption of the plug-in's message boxes
  int32_t id;
  HWND mainWindow;             // filled by the player before config, open or close
  HINSTANCE libraryInstance;   // filled by the player: the plug-in's own module
  void (*config)(HWND parent);
  void (*about)(HWND parent);
  void (*init)(void);
  void (*quit)(void);
  int32_t (*open)(int32_t sampleRate, int32_t channels, int32_t bitsPerSample);
  void (*close)(void);
  int32_t (*write)(char* data, int32_t length);
  int32_t (*canWrite)(void);
  int32_t (*isPlaying)(void);
  int32_t (*pause)(int32_t state);
  void (*setVolume)(int32_t volume);
  void (*setPan)(int32_t balance);
  void (*flush)(int32_t timeMs);
  int32_t (*getOutputTime)(void);
  int32_t (*getWrittenTime)(void);
} OutputModule;

typedef OutputModule* (*GetOutModuleFn)(void);
#define PLIVOX_OUT_GETTER "plivoxGetOutModule"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(OutputModule) == 80, "OutputModule is 80 bytes on the 32-bit build");
static_assert(offsetof(OutputModule, config) == 20, "config at 20");
static_assert(offsetof(OutputModule, getWrittenTime) == 76, "getWrittenTime at 76");
#endif

#ifdef __cplusplus
}
#endif
