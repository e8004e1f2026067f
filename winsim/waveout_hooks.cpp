// The test hooks of the stand-in's waveOut (winsim_wave.h): completion modes, commanded
// completion, failure injection, the device set, the call log and the played bytes. Run on
// the test's threads; guarded by waveState.mutex like the rest of waveOut.
#include <string.h>

#include <algorithm>
#include <chrono>

#include "waveout_state.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// Lets a test steer the simulated devices and read back what they did. Setters change waveState,
// which the waveOut calls and the device threads consult; queries about a device use the most
// recently opened one still open. The hooks lock the non-recursive mutex themselves, so a caller
// must not hold it; wave callbacks run with it released and may call them.
DWORD queuedBytes(const WaveDevice* device) {
  DWORD bytes = 0;
  for (const WAVEHDR* header : device->queue) bytes += header->dwBufferLength;
  return bytes;
}

}  // namespace

// Open devices are not closed: they keep their queues, pause state and volume.
void winsimWaveReset(void) {
  Guard guard(waveState.mutex);
  waveState.completion = WINSIM_COMPLETE_REAL_TIME;
  waveState.deviceCount = 2;
  waveState.names.clear();
  waveState.capsFailures.clear();
  waveState.support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
  waveState.captureFileSet = false;
  waveState.captureFile.clear();
  for (WaveFailure& failure : waveState.failures) failure = {};
  waveState.log.clear();
  waveState.played.clear();
  waveState.playedTotal = 0;
}

void winsimWaveSetCompletion(WinsimCompletion mode) {
  Guard guard(waveState.mutex);
  waveState.completion = mode;
  // A device thread sleeps on wake while in command mode; without this, blocks already queued
  // would stay there after a switch to another mode.
  for (WaveDevice* device : waveState.open) device->wake.notify_one();
}

// With 2 blocks queued, asking for 5 finishes both and returns 2.
int winsimWaveComplete(int blocks) {
  std::unique_lock<std::mutex> lock(waveState.mutex);
  WaveDevice* device = waveCurrentDevice();
  // A paused device completes nothing, whatever the test commands.
  if (!device || device->paused) return 0;
  int finished = 0;
  while (finished < blocks && !device->queue.empty()) {
    waveFinishFront(device);
    ++finished;
  }
  // Returns after the WOM_DONE callbacks have run, except on the device's own thread, where
  // waiting would deadlock.
  if (finished > 0) waveWaitDelivered(device, lock);
  return finished;
}

int winsimWaveQueued(void) {
  Guard guard(waveState.mutex);
  WaveDevice* device = waveCurrentDevice();
  return device ? (int)device->queue.size() : 0;
}

// Counts whole blocks: a 4000-byte front block with 1000 bytes played still adds 4000.
DWORD winsimWaveQueuedBytes(void) {
  Guard guard(waveState.mutex);
  WaveDevice* device = waveCurrentDevice();
  return device ? queuedBytes(device) : 0;
}

BOOL winsimWaveWaitQueued(int blocks, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(waveState.mutex);
  return waveState.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    WaveDevice* device = waveCurrentDevice();
    // Exact match, not a minimum. The device is looked up on each wake-up because it may change
    // during the wait; no device counts as 0 blocks.
    return (device ? (int)device->queue.size() : 0) == blocks;
  });
}

BOOL winsimWavePaused(void) {
  Guard guard(waveState.mutex);
  WaveDevice* device = waveCurrentDevice();
  return device && device->paused;
}

DWORD winsimWaveVolume(void) {
  Guard guard(waveState.mutex);
  WaveDevice* device = waveCurrentDevice();
  return device ? device->volume : 0;
}

void winsimWaveFail(WinsimWaveCall call, int count, MMRESULT code) {
  if ((int)call < 0 || (int)call >= waveCallKinds) return;
  Guard guard(waveState.mutex);
  waveState.failures[call] = {count, code, 0};
}

// Replaces any earlier plan for this call. Skip 2 with count 1 lets two calls through, fails the
// third and lets the fourth through.
void winsimWaveFailAfter(WinsimWaveCall call, int skip, int count, MMRESULT code) {
  if ((int)call < 0 || (int)call >= waveCallKinds) return;
  Guard guard(waveState.mutex);
  waveState.failures[call] = {count, code, skip > 0 ? skip : 0};
}

int winsimWaveCalls(WinsimWaveCall call) {
  Guard guard(waveState.mutex);
  int count = 0;
  for (const WinsimWaveLogEntry& entry : waveState.log) count += entry.call == call;
  return count;
}

void winsimWaveSetDeviceCount(UINT count) {
  Guard guard(waveState.mutex);
  waveState.deviceCount = count;
}

void winsimWaveSetDeviceName(UINT deviceId, const char* name) {
  Guard guard(waveState.mutex);
  if (name) waveState.names[deviceId] = name;
  else waveState.names.erase(deviceId);
}

// Unlike the counted failures, this one lasts until cleared with MMSYSERR_NOERROR.
void winsimWaveFailCaps(UINT deviceId, MMRESULT code) {
  Guard guard(waveState.mutex);
  if (code == MMSYSERR_NOERROR) waveState.capsFailures.erase(deviceId);
  else waveState.capsFailures[deviceId] = code;
}

void winsimWaveSetSupport(DWORD support) {
  Guard guard(waveState.mutex);
  waveState.support = support;
}

void winsimWaveSetCaptureFile(const char* path) {
  Guard guard(waveState.mutex);
  // Null hands the choice back to the environment variable. A device already open keeps its
  // recorder.
  waveState.captureFileSet = path != nullptr;
  waveState.captureFile = path ? path : "";
}

int winsimWaveLog(WinsimWaveLogEntry* entries, int capacity) {
  Guard guard(waveState.mutex);
  const int count = (int)waveState.log.size();
  if (entries && capacity > 0)
    std::copy_n(waveState.log.begin(), std::min(count, capacity), entries);
  // The full count, even when fewer were copied: 10 entries with capacity 4 give the oldest 4 and
  // return 10.
  return count;
}

void winsimWaveClearLog(void) {
  Guard guard(waveState.mutex);
  waveState.log.clear();
}

size_t winsimWavePlayed(void* bytes, size_t capacity) {
  Guard guard(waveState.mutex);
  if (bytes && capacity > 0)
    memcpy(bytes, waveState.played.data(), std::min(capacity, waveState.played.size()));
  // May exceed the bytes held, since keepPlayed stops storing at playedKeepLimit but goes on
  // counting.
  return waveState.playedTotal;
}
