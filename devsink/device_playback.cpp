// The host operations of devsink over its one open device and ring buffer: open, close,
// write, canWrite, isPlaying, pause, flush and the time queries. They run on the player's
// thread, one at a time. `lock` is taken for every change of bytesHeld and for the whole of
// flush; everything else here is an atomic word of playbackState or a field that only the
// player's thread touches (writePos).
#include "device_playback.h"

#include <string.h>

#include <windows.h>
#include <mmsystem.h>

#include "mul_div64.h"
#include "output_module.h"
#include "output_settings.h"
#include "playback_state.h"
#include "volume.h"
#include "writer_thread.h"

static constexpr int openAttempts = 11;       // a busy device is tried for about 5 seconds
static constexpr DWORD busyRetryMs = 500;
static constexpr DWORD closePollMs = 70;      // how often close looks for the writer's quit
static constexpr LONG semaphoreMaximum = 256;
static constexpr DWORD maxExtraMs = 1000;     // getOutputTime runs ahead of completions by at most this

static PlaybackState& ps = playbackState;

static bool deviceOpen() { return ps.deviceHandle.load() != nullptr; }

static void showError(const char* text, UINT type) {
  MessageBoxA(outputModule.mainWindow, text, outputModule.description, type);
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
    char text[512];
    waveOutGetErrorTextA(WAVERR_BADFORMAT, text, sizeof text);
    showError(text, MB_ICONERROR);
    return -1;
  }

  ps.bitsPerSample.store(bitsPerSample);
  ps.channels.store(channels);
  ps.bytesPerSecond.store(static_cast<int32_t>(averageBytes));
  const int32_t bytesPerSecond = static_cast<int32_t>(averageBytes);
  memset(ps.slots, 0, sizeof ps.slots);

  int32_t bufferSize = MulDiv(bytesPerSecond, liveSettings.bufferMs, 1000) & ~1023;
  if (bufferSize < 4096) bufferSize = 4096;

  ps.bufferBase = static_cast<char*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(bufferSize)));
  if (ps.bufferBase == nullptr) {
    showError("Error allocating buffer", MB_ICONERROR);
    return -1;
  }
  ps.bufferSize.store(bufferSize);

  ps.prebufferBytes.store(bufferSize / 4);
  ps.bytesQueued.store(0);
  ps.playedPosition.store(0);
  ps.writtenPosition.store(0);
  ps.bytesHeld.store(0);
  ps.draining.store(0);
  ps.paused.store(0);
  ps.blocksQueued.store(0);
  ps.quitState.store(0);
  ps.writePos = ps.readPos = ps.bufferBase;

  computeBlockLimits(bytesPerSecond);

  ps.doneSemaphore = CreateSemaphoreA(nullptr, 0, semaphoreMaximum, nullptr);

  const UINT deviceId = liveSettings.device == -1 ? WAVE_MAPPER : static_cast<UINT>(liveSettings.device);
  HWAVEOUT device = nullptr;
  MMRESULT result = MMSYSERR_NOERROR;
  for (int attempt = 1;; ++attempt) {
    result = waveOutOpen(&device, deviceId, &format, reinterpret_cast<DWORD_PTR>(deviceCallback),
                         reinterpret_cast<DWORD_PTR>(ps.doneSemaphore), CALLBACK_FUNCTION);
    if (result != MMSYSERR_ALLOCATED || attempt == openAttempts) break;
    Sleep(busyRetryMs);
  }
  if (result != MMSYSERR_NOERROR) {
    char text[512];
    text[0] = '\0';
    waveOutGetErrorTextA(result, text, sizeof text);
    showError(text, MB_ICONERROR);
    GlobalFree(ps.bufferBase);
    CloseHandle(ps.doneSemaphore);
    ps.doneSemaphore = nullptr;
    ps.bufferBase = ps.writePos = ps.readPos = nullptr;
    ps.bufferSize.store(0);
    return -1;
  }

  ps.lastTick.store(GetTickCount());
  ps.wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  InitializeCriticalSection(&ps.lock);
  ps.deviceHandle.store(device);
  setVolume(-666);  // the stored volume and balance act on every new device
  DWORD threadId;
  ps.writerThread.store(CreateThread(nullptr, 0, writerThreadProc, nullptr, 0, &threadId));
  applyThreadPriority();

  return MulDiv(bufferSize, 1000, bytesPerSecond);
}

void outputClose(void) {
  if (!deviceOpen()) return;
  HWAVEOUT device = ps.deviceHandle.load();

  if (ps.writerThread.load() != nullptr) {
    ps.quitState.store(1);
    SetEvent(ps.wakeEvent);
    while (ps.quitState.load(std::memory_order_acquire) == 1) Sleep(closePollMs);
  }

  // The writer thread has quit: the slots and the device are ours alone from here.
  waveOutReset(device);
  for (BlockSlot& slot : ps.slots)
    if (slotFlags(slot) & WHDR_PREPARED) waveOutUnprepareHeader(device, &slot, sizeof slot);
  if (waveOutClose(device) != MMSYSERR_NOERROR) showError("Error closing sound device.", MB_OK);

  if (ps.bufferBase != nullptr) GlobalFree(ps.bufferBase);
  DeleteCriticalSection(&ps.lock);
  CloseHandle(ps.writerThread.load());
  CloseHandle(ps.doneSemaphore);
  CloseHandle(ps.wakeEvent);

  ps.wakeEvent = nullptr;
  ps.doneSemaphore = nullptr;
  ps.writerThread.store(nullptr);
  ps.deviceHandle.store(nullptr);
  ps.bufferBase = ps.writePos = ps.readPos = nullptr;
  ps.bufferSize.store(0);
  ps.bytesQueued.store(0);
  ps.playedPosition.store(0);
  ps.writtenPosition.store(0);
  ps.bytesHeld.store(0);
  ps.draining.store(0);
  ps.paused.store(0);
  ps.blocksQueued.store(0);
  resetStatistics();
}

int32_t outputWrite(char* data, int32_t length) {
  if (!deviceOpen()) return 0;
  int32_t n = length > maxWriteBytes ? maxWriteBytes : length;
  if (n <= 0 || data == nullptr) {
    ps.draining.store(1);
    SetEvent(ps.wakeEvent);
    return 0;
  }
  ps.draining.store(0);

  // Never overwrite bytes the device still holds: only bytesHeld can shrink meanwhile (the
  // writer thread reclaims), so this room is safe. Acquire pairs with the reclaim's release,
  // so that the device's reading of those bytes is over before they are overwritten.
  const int32_t bufferSize = ps.bufferSize.load();
  const int32_t room = bufferSize - ps.bytesHeld.load(std::memory_order_acquire);
  if (n > room) n = room;

  if (n > 0) {
    char* const end = ps.bufferBase + bufferSize;
    const int32_t toEnd = static_cast<int32_t>(end - ps.writePos);
    if (n > toEnd) {
      memcpy(ps.writePos, data, static_cast<size_t>(toEnd));
      memcpy(ps.bufferBase, data + toEnd, static_cast<size_t>(n - toEnd));
      ps.writePos = ps.bufferBase + (n - toEnd);
    } else {
      memcpy(ps.writePos, data, static_cast<size_t>(n));
      ps.writePos += n;
      if (ps.writePos == end) ps.writePos = ps.bufferBase;
    }

    EnterCriticalSection(&ps.lock);
    ps.bytesHeld.fetch_add(n);
    LeaveCriticalSection(&ps.lock);

    outputStatistics.read.fetch_add(n, std::memory_order_relaxed);
    ps.writtenPosition.fetch_add(n);
  }

  if (ps.blocksQueued.load() < blockLimits.maxBlocks.load()) {
    outputStatistics.trigWrt.fetch_add(1, std::memory_order_relaxed);
    SetEvent(ps.wakeEvent);
  }
  return 0;
}

// Wakes the writer thread when nothing is queued, so that it looks at the unsent bytes again.
static void wakeIfIdle() {
  if (ps.blocksQueued.load() != 0) return;
  SetEvent(ps.wakeEvent);
  outputStatistics.trigAux.fetch_add(1, std::memory_order_relaxed);
}

int32_t outputCanWrite(void) {
  if (!deviceOpen()) return 0;
  const int32_t room = ps.bufferSize.load() - ps.bytesHeld.load(std::memory_order_acquire);
  wakeIfIdle();
  return room;
}

int32_t outputIsPlaying(void) {
  if (!deviceOpen()) return 0;
  // Draining first, so that the writer thread that this wakes sees it.
  ps.draining.store(1);
  wakeIfIdle();
  return ps.bytesHeld.load() > 0 ? 1 : 0;
}

int32_t outputPause(int32_t state) {
  HWAVEOUT device = ps.deviceHandle.load();
  if (device == nullptr) return 0;
  const int32_t previous = ps.paused.exchange(state);
  if (state == previous) return previous;
  if (state != 0) {
    waveOutPause(device);
  } else {
    waveOutRestart(device);
    ps.lastTick.store(GetTickCount());
    SetEvent(ps.wakeEvent);
  }
  return previous;
}

void outputFlush(int32_t timeMs) {
  HWAVEOUT device = ps.deviceHandle.load();
  if (device == nullptr) return;
  // The writer thread sends and books each block under this lock, so a flush never falls
  // between a block's write and its bookkeeping.
  EnterCriticalSection(&ps.lock);
  const int64_t position = mulDiv64(timeMs, ps.bytesPerSecond.load(), 1000);
  ps.writtenPosition.store(position);
  ps.playedPosition.store(position);

  waveOutReset(device);
  for (BlockSlot& slot : ps.slots) {
    if (slotFlags(slot) & WHDR_PREPARED) {
      waveOutUnprepareHeader(device, &slot, sizeof slot);
      releaseSlot(slot);
    }
  }
  // Completions counted before the reset belong to blocks that are gone.
  while (WaitForSingleObject(ps.doneSemaphore, 0) == WAIT_OBJECT_0) {
  }

  ps.prebufferBytes.store(ps.bufferSize.load() / 8);
  ps.writePos = ps.readPos = ps.bufferBase;
  ps.bytesQueued.store(0);
  ps.bytesHeld.store(0);
  ps.blocksQueued.store(0);
  ps.draining.store(0);
  resetStatistics();
  LeaveCriticalSection(&ps.lock);
}

int32_t outputGetOutputTime(void) {
  DWORD extra = 0;
  if (ps.paused.load() == 0) {
    extra = GetTickCount() - ps.lastTick.load();
    if (extra > maxExtraMs) extra = maxExtraMs;
  }
  const int64_t ms = mulDiv64(ps.playedPosition.load(), 1000, ps.bytesPerSecond.load());
  return narrowLikeMulDiv(ms) + static_cast<int32_t>(extra);
}

int32_t outputGetWrittenTime(void) {
  return narrowLikeMulDiv(mulDiv64(ps.writtenPosition.load(), 1000, ps.bytesPerSecond.load()));
}
