// Test hooks of the stand-in's waveOut devices. Native build only; the plug-ins never include
// this header.
//
// Devices: by default two. Device 0, "Stand-in speakers", plays in real time to the machine's
// audio through ALSA where a device exists, else to nothing at the same pace. Device 1,
// "Stand-in recorder", plays at the same pace and records everything it played into the WAV
// file that winsimWaveSetCaptureFile or the environment variable PLIVOX_CAPTURE names.
// WAVE_MAPPER means the recorder when a capture file is named, else the speakers.
//
// A test switches the whole platform to its own virtual devices with winsimWaveSetCompletion:
// blocks then complete at once or on the test's command, and every completed byte is kept
// for the test to read back (winsimWavePlayed). WOM_* callbacks always come from a thread of
// the stand-in, never from the caller's thread, as on Windows.
#pragma once
#include <stddef.h>
#include <mmsystem.h>

typedef enum WinsimCompletion {
  WINSIM_COMPLETE_REAL_TIME = 0,  // the default: blocks finish at the format's pace
  WINSIM_COMPLETE_AT_ONCE = 1,    // each block is done as soon as it is written
  WINSIM_COMPLETE_ON_COMMAND = 2  // blocks wait in the queue until winsimWaveComplete
} WinsimCompletion;

typedef enum WinsimWaveCall {
  WINSIM_WAVE_OPEN, WINSIM_WAVE_CLOSE, WINSIM_WAVE_PREPARE, WINSIM_WAVE_UNPREPARE,
  WINSIM_WAVE_WRITE, WINSIM_WAVE_RESET, WINSIM_WAVE_PAUSE, WINSIM_WAVE_RESTART,
  WINSIM_WAVE_SET_VOLUME, WINSIM_WAVE_GET_VOLUME, WINSIM_WAVE_GET_CAPS
} WinsimWaveCall;

typedef struct WinsimWaveLogEntry {
  WinsimWaveCall call;
  UINT deviceId;        // for open and get-caps: the id asked for; else the open device's id
  DWORD bytes;          // prepare, unprepare, write: dwBufferLength; set-volume: the word
  const void* data;     // prepare, unprepare, write: lpData
  MMRESULT result;
} WinsimWaveLogEntry;

// Forget every test setting, the log, the played bytes and pending failures; back to the two
// default devices at real time. Call with no device open.
WINSIM_API void winsimWaveReset(void);
WINSIM_API void winsimWaveSetCompletion(WinsimCompletion mode);
// ON_COMMAND: finish the oldest `blocks` queued blocks in order (fewer if fewer are queued),
// run their WOM_DONE callbacks on the stand-in's thread and return once those callbacks have
// returned. Returns how many blocks were finished.
WINSIM_API int winsimWaveComplete(int blocks);
// Blocks written and not yet done on the open device (0 with none open).
WINSIM_API int winsimWaveQueued(void);
WINSIM_API DWORD winsimWaveQueuedBytes(void);
// Waits (real time, up to timeoutMs) until exactly `blocks` blocks are queued; FALSE on timeout.
// For synchronising with a writer thread, never for judging speed.
WINSIM_API BOOL winsimWaveWaitQueued(int blocks, DWORD timeoutMs);
// Whether the open device is paused, and its volume word.
WINSIM_API BOOL winsimWavePaused(void);
WINSIM_API DWORD winsimWaveVolume(void);

// Failure injection: the next `count` calls of `call` fail with `code` (instead of doing
// anything). For WINSIM_WAVE_OPEN this makes the next `count` opens fail, e.g. with
// MMSYSERR_ALLOCATED for a busy device.
WINSIM_API void winsimWaveFail(WinsimWaveCall call, int count, MMRESULT code);
// The same after `skip` more calls of `call` have succeeded.
WINSIM_API void winsimWaveFailAfter(WinsimWaveCall call, int skip, int count, MMRESULT code);
// Calls of `call` in the log (since the last reset or clear of the log), failed or not.
WINSIM_API int winsimWaveCalls(WinsimWaveCall call);

// Device set: how many devices waveOutGetNumDevs reports (the extra ones play like device 0),
// and devices whose capabilities cannot be read (waveOutGetDevCapsA fails with `code`).
WINSIM_API void winsimWaveSetDeviceCount(UINT count);
WINSIM_API void winsimWaveSetDeviceName(UINT deviceId, const char* name);
WINSIM_API void winsimWaveFailCaps(UINT deviceId, MMRESULT code);
// The dwSupport flags that waveOutGetDevCapsA reports (default WAVECAPS_VOLUME |
// WAVECAPS_LRVOLUME for every device).
WINSIM_API void winsimWaveSetSupport(DWORD support);

// The capture file of the recorder (NULL: back to PLIVOX_CAPTURE or none). The WAV file is
// written as blocks complete and finished at waveOutClose.
WINSIM_API void winsimWaveSetCaptureFile(const char* path);

// The call log since the last winsimWaveReset or winsimWaveClearLog: returns how many entries
// there are, copies at most `capacity` of them.
WINSIM_API int winsimWaveLog(WinsimWaveLogEntry* entries, int capacity);
WINSIM_API void winsimWaveClearLog(void);
// The bytes that the virtual devices completed (played) since the last reset, in order,
// excluding blocks that waveOutReset cut off: returns the total count, copies at most
// `capacity` bytes.
WINSIM_API size_t winsimWavePlayed(void* bytes, size_t capacity);
