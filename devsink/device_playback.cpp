// The host operations of devsink over its one open device and ring buffer: open, close,
// write, canWrite, isPlaying, pause, flush and the time queries. They run on the player's
// thread, one at a time. playbackLock() is taken for every change of bytesHeld and for the
// whole of flush; everything else here is an atomic word of playbackState or a field that only
// the player's thread touches (writePos, the kept device, refusalShown).
//
// Faults of the platform are met so that nothing is freed that the device may still read and
// the player never waits for ever:
//  - open checks every object it makes and, failing, releases what it made and returns -1;
//  - a reset that fails leaves the blocks at the device counted (flush forgets only the unsent
//    bytes) and close waits for them, bounded, and keeps their memory if they never finish;
//  - a device that refuses for good (block_writer.cpp) or a failed restart ends the stream:
//    one message, the unsent bytes dropped, isPlaying 0 once the device has let go, or at once
//    when the device stays paused with its blocks (they stay held until it lets go).
#include "device_playback.h"

#include <string.h>

#include <windows.h>
#include <mmsystem.h>

#include "block_writer.h"
#include "mul_div64.h"
#include "output_module.h"
#include "output_settings.h"
#include "playback_state.h"
#include "volume.h"

static constexpr int openAttempts = 11;       // a busy device is tried for about 5 seconds
static constexpr DWORD busyRetryMs = 500;
static constexpr DWORD maxExtraMs = 1000;     // getOutputTime interpolates at most this far
// After a failed reset, close waits for the queued audio to play out: its length plus this.
static constexpr DWORD drainSlackMs = 2000;
static constexpr DWORD drainPollMs = 70;

static PlaybackState& ps = playbackState;

static bool deviceOpen() { return ps.deviceHandle.load() != nullptr; }

static void showError(const char* text, UINT type) {
  MessageBoxA(outputModule.mainWindow, text, outputModule.description, type);
}

static void showDeviceError(MMRESULT code) {
  char text[512];
  text[0] = '\0';
  waveOutGetErrorTextA(code, text, sizeof text);
  showError(text, MB_ICONERROR);
}

static int64_t msOf(int64_t bytes) { return mulDiv64(bytes, 1000, ps.bytesPerSecond.load()); }

static bool anySlotAtDevice() {
  for (const BlockSlot& slot : ps.slots)
    if (slotAtDevice(slot)) return true;
  return false;
}

// Unprepares and frees every prepared slot that the device no longer holds.
static void releaseIdleSlots(HWAVEOUT device) {
  for (BlockSlot& slot : ps.slots) {
    if (!(slotFlags(slot) & WHDR_PREPARED) || slotAtDevice(slot)) continue;
    waveOutUnprepareHeader(device, &slot, sizeof slot);
    releaseSlot(slot);
  }
}

bool releaseKeptDevice() {
  if (ps.keptDevice == nullptr) return true;
  waveOutReset(ps.keptDevice);
  if (anySlotAtDevice()) return false;
  releaseIdleSlots(ps.keptDevice);
  if (waveOutClose(ps.keptDevice) != MMSYSERR_NOERROR) return false;
  GlobalFree(ps.keptBuffer);
  CloseHandle(ps.keptSemaphore);
  ps.keptDevice = nullptr;
  ps.keptBuffer = nullptr;
  ps.keptSemaphore = nullptr;
  return true;
}

// Undoes a failed open from the point where the ring exists.
static void releaseFailedOpen(HWAVEOUT device) {
  if (device != nullptr) waveOutClose(device);
  ps.deviceHandle.store(nullptr);
  writerCloseSignals(ps.writer);
  ringRelease(ps.ring);
}

int32_t outputOpen(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
  if (deviceOpen()) return -1;  // one device at a time; the open one stays as it is

  WAVEFORMATEX format;
  const int32_t bytesPerSample = bitsPerSample / 8;
  const int64_t averageBytes = static_cast<int64_t>(channels) * sampleRate * bytesPerSample;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  format.nAvgBytesPerSec = static_cast<DWORD>(averageBytes);
  format.nBlockAlign = static_cast<WORD>(bytesPerSample * channels);
  format.wBitsPerSample = static_cast<WORD>(bitsPerSample);
  format.cbSize = 0;

  loadSettings();

  // A format without a positive 32-bit byte rate cannot be played or timed: refuse it as the
  // device refuses a bad format.
  if (averageBytes <= 0 || averageBytes > INT32_MAX) {
    showDeviceError(WAVERR_BADFORMAT);
    return -1;
  }
  // The headers are shared with a device that an earlier close had to keep.
  if (!releaseKeptDevice()) {
    showDeviceError(WAVERR_STILLPLAYING);
    return -1;
  }

  ps.bitsPerSample.store(bitsPerSample);
  ps.channels.store(channels);
  ps.bytesPerSecond.store(static_cast<int32_t>(averageBytes));
  const int32_t bytesPerSecond = static_cast<int32_t>(averageBytes);
  memset(ps.slots, 0, sizeof ps.slots);

  int32_t bufferSize = MulDiv(bytesPerSecond, settingValue(liveSettings.bufferMs), 1000) & ~1023;
  if (bufferSize < 4096) bufferSize = 4096;
  if (!ringAllocate(ps.ring, bufferSize)) {
    showError("Error allocating buffer", MB_ICONERROR);
    return -1;
  }

  ps.prebufferBytes.store(bufferSize / 4);
  ps.playedPosition.store(0);
  ps.writtenPosition.store(0);
  ps.draining.store(0);
  ps.paused.store(0);
  ps.pausedExtraMs.store(0);
  ps.blocksQueued.store(0);
  ps.scaledAhead = 0;
  ps.refusedCode.store(MMSYSERR_NOERROR);
  ps.refusalHandled = false;
  ps.refusalShown = false;
  ps.deviceHeldPaused = false;
  ps.failedAttempts = 0;

  computeBlockLimits(bytesPerSecond);

  if (!writerCreateSignals(ps.writer)) {
    releaseFailedOpen(nullptr);
    showError("Error starting playback", MB_ICONERROR);
    return -1;
  }

  const int32_t deviceNumber = settingValue(liveSettings.device);
  const UINT deviceId = deviceNumber == -1 ? WAVE_MAPPER : static_cast<UINT>(deviceNumber);
  HWAVEOUT device = nullptr;
  MMRESULT result = MMSYSERR_NOERROR;
  for (int attempt = 1;; ++attempt) {
    result = waveOutOpen(&device, deviceId, &format, reinterpret_cast<DWORD_PTR>(deviceCallback),
                         reinterpret_cast<DWORD_PTR>(ps.writer.doneSemaphore), CALLBACK_FUNCTION);
    if (result != MMSYSERR_ALLOCATED || attempt == openAttempts) break;
    Sleep(busyRetryMs);
  }
  if (result != MMSYSERR_NOERROR) {
    showDeviceError(result);
    releaseFailedOpen(nullptr);
    return -1;
  }

  ps.lastTick.store(GetTickCount());
  ps.deviceHandle.store(device);
  setVolume(PLIVOX_KEEP_VOLUME);  // the stored volume and balance act on every new device
  if (!writerStart(ps.writer, writerThreadProc, nullptr)) {
    releaseFailedOpen(device);
    showError("Error starting playback", MB_ICONERROR);
    return -1;
  }
  applyThreadPriority();

  return MulDiv(bufferSize, 1000, bytesPerSecond);
}

// Waits, bounded, for the blocks at the device to finish by themselves (after a failed reset).
static void waitForQueuedBlocks(HWAVEOUT device) {
  if (!anySlotAtDevice()) return;
  // A paused device would never finish.
  if (ps.paused.load() != 0 || ps.deviceHeldPaused) waveOutRestart(device);
  const DWORD limitMs = static_cast<DWORD>(msOf(ps.ring.bytesQueued.load())) + drainSlackMs;
  const DWORD start = GetTickCount();
  while (anySlotAtDevice() && GetTickCount() - start < limitMs) Sleep(drainPollMs);
}

void outputClose(void) {
  if (!deviceOpen()) return;
  HWAVEOUT device = ps.deviceHandle.load();

  // The writer thread has ended when this returns: the slots and the device are ours alone.
  writerStop(ps.writer);

  if (waveOutReset(device) != MMSYSERR_NOERROR) waitForQueuedBlocks(device);
  releaseIdleSlots(device);
  const bool closed = waveOutClose(device) == MMSYSERR_NOERROR;
  if (!closed) showError("Error closing sound device.", MB_OK);

  if (!closed && anySlotAtDevice()) {
    // The device may still read the ring and release the semaphore: keep both until a later
    // open finds it let go.
    ps.keptDevice = device;
    ps.keptBuffer = ringDetach(ps.ring);
    ps.keptSemaphore = ps.writer.doneSemaphore;
    ps.writer.doneSemaphore = nullptr;
  } else {
    // No block is held, or the device closed and so let go of every block, even one still
    // marked queued (Wine closes such a device): the slots are free for the next open.
    for (BlockSlot& slot : ps.slots) releaseSlot(slot);
  }
  ringRelease(ps.ring);
  writerCloseSignals(ps.writer);

  ps.deviceHandle.store(nullptr);
  ps.playedPosition.store(0);
  ps.writtenPosition.store(0);
  ps.draining.store(0);
  ps.paused.store(0);
  ps.blocksQueued.store(0);
  resetStatistics();
}

// Discards the audio at the device and in the ring, under the lock. With a successful reset
// the device has let go of every block; otherwise the blocks it holds stay counted and in
// place, to be reclaimed as they finish, and only the unsent bytes go. Returns the bytes still
// queued at the device.
static int32_t discardAudio(HWAVEOUT device) {
  const bool reset = waveOutReset(device) == MMSYSERR_NOERROR;
  if (reset && !anySlotAtDevice()) {
    releaseIdleSlots(device);
    for (BlockSlot& slot : ps.slots) releaseSlot(slot);
    // Completions counted before the reset belong to blocks that are gone.
    writerDiscardCompletions(ps.writer);
    ringFlush(ps.ring);
    ps.blocksQueued.store(0);
  } else {
    // Every slot stays as it is, done ones too: the writer thread reclaims each as its
    // completion is counted, and the counts stay true.
    ringDropUnsent(ps.ring);
  }
  ps.scaledAhead = 0;
  ps.draining.store(0);
  return ps.ring.bytesQueued.load();
}

// A device that refused for good, or would not restart: one message for the stream, then the
// stream ends. Player's thread; returns whether the stream has been given up.
static bool streamGivenUp() {
  const MMRESULT code = ps.refusedCode.load();
  if (code == MMSYSERR_NOERROR) return false;
  if (!ps.refusalHandled) {
    ps.refusalHandled = true;
    EnterCriticalSection(playbackLock());
    discardAudio(ps.deviceHandle.load());
    LeaveCriticalSection(playbackLock());
    if (!ps.refusalShown) showDeviceError(code);
    ps.refusalShown = true;
  }
  return true;
}

int32_t outputWrite(char* data, int32_t length) {
  if (!deviceOpen()) return 0;
  int32_t n = length > PLIVOX_MAX_WRITE_BYTES ? PLIVOX_MAX_WRITE_BYTES : length;
  if (n <= 0 || data == nullptr) {
    ps.draining.store(1);
    writerWake(ps.writer);
    return 0;
  }
  ps.draining.store(0);
  if (streamGivenUp()) {
    // The stream has ended: its bytes count as written and go nowhere.
    ps.writtenPosition.fetch_add(n);
    return 0;
  }

  // Never more than the room: the ring never overwrites bytes the device still holds.
  EnterCriticalSection(playbackLock());
  n = ringStore(ps.ring, data, n);
  LeaveCriticalSection(playbackLock());
  if (n > 0) {
    outputStatistics.read.fetch_add(n, std::memory_order_relaxed);
    ps.writtenPosition.fetch_add(n);
  }

  if (ps.blocksQueued.load() < blockLimits.maxBlocks.load()) {
    outputStatistics.trigWrt.fetch_add(1, std::memory_order_relaxed);
    writerWake(ps.writer);
  }
  return 0;
}

// Wakes the writer thread when nothing is queued, so that it looks at the unsent bytes again.
static void wakeIfIdle() {
  if (ps.blocksQueued.load() != 0) return;
  writerWake(ps.writer);
  outputStatistics.trigAux.fetch_add(1, std::memory_order_relaxed);
}

int32_t outputCanWrite(void) {
  if (!deviceOpen()) return 0;
  streamGivenUp();
  const int32_t room = ringRoom(ps.ring);
  wakeIfIdle();
  return room;
}

int32_t outputIsPlaying(void) {
  if (!deviceOpen()) return 0;
  streamGivenUp();
  // Draining first, so that the writer thread that this wakes sees it.
  ps.draining.store(1);
  wakeIfIdle();
  // Blocks that a paused device keeps will not play: the stream has ended without them.
  if (ps.deviceHeldPaused) return 0;
  return ps.ring.bytesHeld.load() > 0 ? 1 : 0;
}

// The interpolated part of the played position: real time since the last completion, resume
// or start of play, at most a second and never more than the audio at the device. It stands
// still while the device is paused, by the player or by a restart that failed.
static int64_t extraMs() {
  const bool standing = ps.paused.load() != 0 || ps.deviceHeldPaused;
  int64_t extra = standing ? ps.pausedExtraMs.load()
                           : static_cast<DWORD>(GetTickCount() - ps.lastTick.load());
  if (extra > maxExtraMs) extra = maxExtraMs;
  const int64_t queuedMs = msOf(ps.ring.bytesQueued.load());
  return extra < queuedMs ? extra : (queuedMs > 0 ? queuedMs : 0);
}

int32_t outputPause(int32_t state) {
  HWAVEOUT device = ps.deviceHandle.load();
  if (device == nullptr) return 0;
  const int32_t previous = ps.paused.load();
  if (state == previous) return previous;
  if (state != 0) {
    // The position stops where it stands instead of falling back to the last completion.
    ps.pausedExtraMs.store(static_cast<int32_t>(extraMs()));
    ps.paused.store(state);
    waveOutPause(device);
    return previous;
  }
  const MMRESULT restarted = waveOutRestart(device);
  ps.deviceHeldPaused = restarted != MMSYSERR_NOERROR;
  ps.lastTick.store(GetTickCount() - static_cast<DWORD>(ps.pausedExtraMs.load()));
  ps.paused.store(0);
  if (restarted != MMSYSERR_NOERROR) {
    // A device that stays paused would hold its blocks for ever: end the stream instead.
    ps.refusedCode.store(restarted);
    streamGivenUp();
  }
  writerWake(ps.writer);
  return previous;
}

void outputFlush(int32_t timeMs) {
  HWAVEOUT device = ps.deviceHandle.load();
  if (device == nullptr) return;
  // The writer thread sends and books each block under this lock, so a flush never falls
  // between a block's write and its bookkeeping.
  EnterCriticalSection(playbackLock());
  const int64_t position = mulDiv64(timeMs, ps.bytesPerSecond.load(), 1000);
  const int32_t stillQueued = discardAudio(device);
  ps.writtenPosition.store(position);
  // Blocks that the device would not give back are played out and bring it to the position.
  ps.playedPosition.store(position - stillQueued);
  ps.prebufferBytes.store(ps.ring.bufferSize.load() / 8);
  // A new start: a device that refused is tried again (unless the writer thread has ended,
  // which only close and open mend), and one left paused must restart first.
  if (ps.deviceHeldPaused && ps.paused.load() == 0 && waveOutRestart(device) == MMSYSERR_NOERROR) {
    ps.deviceHeldPaused = false;
    ps.lastTick.store(GetTickCount());
  }
  if (ps.writer.quitState.load() == 0 && !ps.deviceHeldPaused) {
    ps.refusedCode.store(MMSYSERR_NOERROR);
    ps.refusalHandled = false;
  }
  ps.failedAttempts = 0;
  resetStatistics();
  LeaveCriticalSection(playbackLock());
}

int32_t outputGetOutputTime(void) {
  // Played first, then queued: a completion lowers the queued count before it raises the
  // played one, so the sum read here is never more than the bytes written.
  const int64_t played = ps.playedPosition.load();
  const int64_t queued = ps.ring.bytesQueued.load();
  const int64_t interpolated = msOf(played) + extraMs();
  // Each is rounded on its own: cut to the end of the audio at the device, rounded once, so
  // that it never passes the written time.
  const int64_t atDeviceEnd = msOf(played + (queued > 0 ? queued : 0));
  const int64_t ms = interpolated < atDeviceEnd ? interpolated : atDeviceEnd;
  // A seek before the end of blocks that a failed reset left at the device puts the played
  // position below 0 until they have played: the time shows 0 meanwhile.
  return narrowLikeMulDiv(ms > 0 ? ms : 0);
}

int32_t outputGetWrittenTime(void) {
  return narrowLikeMulDiv(msOf(ps.writtenPosition.load()));
}
