// The state of the stand-in's waveOut: the open devices, their queues, and the settings that
// tests change. One mutex, `waveState.mutex`, guards every field here, on every thread: the
// callers of waveOut, each device's own thread, and the test hooks. Callbacks into the
// application always run with the mutex released.
//
// How it works: each open device has one thread of its own. It delivers the WOM_* messages
// in the order they were posted, and (at real time or at once) finishes the block at the
// front of the queue. Calls that must return only after their callbacks ran (waveOutOpen,
// waveOutReset, waveOutClose, winsimWaveComplete) post the messages and wait on
// `waveState.changed` until the device thread has delivered them.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winsim_wave.h>

#include "waveout_outputs.h"

struct WaveMessage {
  UINT message;
  WAVEHDR* header;  // WOM_DONE only
};

struct WaveDevice {
  // Set once at open.
  UINT requestedId;  // the id asked for (WAVE_MAPPER or a number); the log's id
  UINT deviceId;     // the device actually opened
  WAVEFORMATEX format;
  LPWAVECALLBACK callback;  // null for CALLBACK_NULL
  DWORD_PTR instance;
  AlsaOutput* alsa;       // speakers at real time with an ALSA device; device thread only
  WavRecorder* recorder;  // the recorder with a capture file

  std::deque<WAVEHDR*> queue;    // written and not yet done, oldest first
  size_t frontPlayed = 0;        // bytes of the front block already handed on (real time)
  unsigned generation = 0;       // changes whenever the front block is taken away
  std::deque<WaveMessage> messages;  // posted and not yet delivered
  unsigned long long posted = 0;
  unsigned long long delivered = 0;
  int waiters = 0;  // callers waiting for deliveries; close deletes the device after them
  bool paused = false;
  DWORD volume = 0xFFFFFFFF;
  std::vector<BYTE> chunk;  // the copy that the device thread plays without the mutex

  std::condition_variable wake;  // the device thread waits on it
  std::thread thread;
};

struct WaveFailure {
  int count;
  MMRESULT code;
  int skip;  // calls still to succeed before the failures
};

constexpr int waveCallKinds = WINSIM_WAVE_GET_CAPS + 1;

struct WaveState {
  std::mutex mutex;
  std::condition_variable changed;  // a delivery, or a queue that grew or shrank
  std::vector<WaveDevice*> open;    // in the order they were opened

  WinsimCompletion completion = WINSIM_COMPLETE_REAL_TIME;
  UINT deviceCount = 2;
  std::map<UINT, std::string> names;
  std::map<UINT, MMRESULT> capsFailures;
  DWORD support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
  bool captureFileSet = false;  // false: PLIVOX_CAPTURE decides
  std::string captureFile;
  WaveFailure failures[waveCallKinds] = {};
  std::vector<WinsimWaveLogEntry> log;
  std::vector<BYTE> played;  // kept by the virtual devices, up to playedKeepLimit bytes
  size_t playedTotal = 0;
};

extern WaveState waveState;

// What the virtual devices keep of the played bytes: enough for any test, bounded so that a
// long benchmark at once does not hold hours of audio in memory.
constexpr size_t playedKeepLimit = 64u << 20;
constexpr UINT recorderDeviceId = 1;

// Clients poll dwFlags without any lock, as on Windows, so every change of it is one atomic
// step; INQUEUE is cleared before DONE is set, so that a client seeing DONE may unprepare.
inline DWORD waveHeaderFlags(const WAVEHDR* header) {
  return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
}
inline void waveChangeFlags(WAVEHDR* header, DWORD set, DWORD clear) {
  if (clear) __atomic_fetch_and(&header->dwFlags, ~clear, __ATOMIC_RELEASE);
  if (set) __atomic_fetch_or(&header->dwFlags, set, __ATOMIC_RELEASE);
}

// With the mutex held.
void waveLogCall(WinsimWaveCall call, UINT deviceId, DWORD bytes, const void* data,
                 MMRESULT result);
// The injected failure for `call`, consumed; MMSYSERR_NOERROR when none is pending.
MMRESULT waveTakeFailure(WinsimWaveCall call);
WaveDevice* waveFindOpen(HWAVEOUT handle);
// The device that hooks speak of: the last one opened that is still open; null if none.
WaveDevice* waveCurrentDevice();
void wavePost(WaveDevice* device, UINT message, WAVEHDR* header);
// Finishes the front block: recorded, kept, flags done, WOM_DONE posted.
void waveFinishFront(WaveDevice* device);
// Waits until every message posted so far has been delivered; returns at once when called
// from the device's own thread (its messages follow the running callback).
void waveWaitDelivered(WaveDevice* device, std::unique_lock<std::mutex>& lock);

// The device thread's main loop; it returns after delivering WOM_CLOSE.
void waveRunDevice(WaveDevice* device);
