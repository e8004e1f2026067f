// The writer thread and the waveOut callback.
//
// How it works. Three kinds of thread meet in playbackState:
//  - the player's thread calls the host operations (write fills the ring buffer and sets
//    wakeEvent; flush and close reset everything);
//  - this writer thread (one per open device) waits on doneSemaphore and wakeEvent. On a
//    completion it reclaims one played block; on a wake-up (or after a reclaim) it cuts the
//    unsent bytes of the ring into blocks and writes them to the device, in place;
//  - the platform's callback thread runs deviceCallback, which only counts: one release of
//    doneSemaphore per completed block.
// `lock` guards the reclaiming of a block as a whole and each pass of the fill step from the
// reading of the unsent bytes to the block's bookkeeping, so that flush (which holds it
// throughout) never falls between a block's waveOutWrite and its counting. It is recursive:
// the software volume step takes it again inside a pass. The limits, paused, draining and
// quitState are read without it.
#include "writer_thread.h"

#include "output_settings.h"
#include "playback_state.h"
#include "volume.h"

static PlaybackState& ps = playbackState;

enum class FillResult { done, quit };

// Reclaims the lowest-numbered done slot, if any. Returns whether one was reclaimed.
static bool completionStep(HWAVEOUT device) {
  outputStatistics.trigDrvWake.fetch_add(1, std::memory_order_relaxed);
  bool reclaimed = false;
  EnterCriticalSection(&ps.lock);
  // Looked for under the lock, as flush changes the slots under it; all 32 slots, because
  // maxBlocks may have been lowered while higher slots were queued.
  for (BlockSlot& slot : ps.slots) {
    if (!(slotFlags(slot) & WHDR_DONE)) continue;
    const int32_t length = static_cast<int32_t>(slot.dwBufferLength);
    ps.lastTick.store(GetTickCount());
    ps.bytesQueued.fetch_sub(length);
    // Release: write() may reuse these bytes once it sees the smaller count.
    ps.bytesHeld.fetch_sub(length, std::memory_order_release);
    outputStatistics.played.fetch_add(length, std::memory_order_relaxed);
    ps.playedPosition.fetch_add(length);
    waveOutUnprepareHeader(device, &slot, sizeof slot);
    releaseSlot(slot);
    ps.blocksQueued.fetch_sub(1);
    reclaimed = true;
    break;
  }
  LeaveCriticalSection(&ps.lock);
  return reclaimed;
}

static void countBlock(int32_t length) {
  OutputStatistics& s = outputStatistics;
  const auto relaxed = std::memory_order_relaxed;
  if (length < s.blkMin.load(relaxed)) s.blkMin.store(length, relaxed);
  if (length > s.blkMax.load(relaxed)) s.blkMax.store(length, relaxed);
  s.blkSum.fetch_add(length, relaxed);
  s.blkCount.fetch_add(1, relaxed);
  s.blkLast.store(length, relaxed);
  s.sent.fetch_add(length, relaxed);
}

static BlockSlot* freeSlot(int32_t limit) {
  for (int i = 0; i < limit; ++i)
    if (!(slotFlags(ps.slots[i]) & WHDR_PREPARED)) return &ps.slots[i];
  return nullptr;
}

static bool quitAsked() { return ps.quitState.load(std::memory_order_acquire) != 0; }

// Sends blocks while enough unsent bytes are present and fewer than maxBlocks are queued.
static FillResult fillStep(HWAVEOUT device) {
  const int32_t limit = blockLimits.maxBlocks.load(std::memory_order_relaxed);
  EnterCriticalSection(&ps.lock);
  int32_t unsent = ps.bytesHeld.load() - ps.bytesQueued.load();
  if (quitAsked()) {
    LeaveCriticalSection(&ps.lock);
    return FillResult::quit;
  }
  for (;;) {
    const int32_t bufferSize = ps.bufferSize.load();
    int32_t passMinimum = 1;
    if (!ps.draining.load()) {
      const int32_t minBlock = blockLimits.minBlockBytes.load(std::memory_order_relaxed);
      passMinimum = bufferSize / 2 < minBlock ? bufferSize / 2 : minBlock;
      const int32_t prebuffer = ps.prebufferBytes.load();
      if (prebuffer > passMinimum) passMinimum = prebuffer;
      unsent &= ~1023;
    }
    if (unsent < passMinimum || ps.blocksQueued.load() >= limit) break;

    int32_t length = unsent;
    const int32_t maxBlock = blockLimits.maxBlockBytes.load(std::memory_order_relaxed);
    if (length > maxBlock) length = maxBlock;
    BlockSlot* slot = freeSlot(limit);
    if (slot == nullptr) break;
    // A block never wraps: the rest follows as the next block from bufferBase.
    const int32_t toEnd = static_cast<int32_t>(ps.bufferBase + bufferSize - ps.readPos);
    if (length > toEnd) length = toEnd;

    slot->lpData = ps.readPos;
    slot->dwBufferLength = static_cast<DWORD>(length);
    if (waveOutPrepareHeader(device, slot, sizeof *slot) != MMSYSERR_NOERROR) {
      releaseSlot(*slot);
      break;
    }
    applyVolumeTable(ps.readPos, length);
    if (waveOutWrite(device, slot, sizeof *slot) != MMSYSERR_NOERROR) {
      waveOutUnprepareHeader(device, slot, sizeof *slot);
      releaseSlot(*slot);
      break;
    }

    countBlock(length);
    ps.prebufferBytes.store(0);
    ps.blocksQueued.fetch_add(1);
    ps.bytesQueued.fetch_add(length);
    ps.readPos += length;
    if (ps.readPos == ps.bufferBase + bufferSize) ps.readPos = ps.bufferBase;

    if (ps.blocksQueued.load() >= limit) break;
    // Let the player's write in between two blocks.
    LeaveCriticalSection(&ps.lock);
    EnterCriticalSection(&ps.lock);
    unsent = ps.bytesHeld.load() - ps.bytesQueued.load();
    if (unsent < passMinimum) break;
    if (quitAsked()) {
      LeaveCriticalSection(&ps.lock);
      return FillResult::quit;
    }
  }
  LeaveCriticalSection(&ps.lock);
  return FillResult::done;
}

DWORD WINAPI writerThreadProc(LPVOID unused) {
  (void)unused;
  const HWAVEOUT device = ps.deviceHandle.load();
  // The semaphore first: when both are signalled, the completion is reported.
  const HANDLE waitList[2] = {ps.doneSemaphore, ps.wakeEvent};
  for (;;) {
    const DWORD signalled = WaitForMultipleObjects(2, waitList, FALSE, INFINITE);
    if (quitAsked()) break;
    bool fill = signalled == WAIT_OBJECT_0 + 1;
    if (signalled == WAIT_OBJECT_0 && completionStep(device)) fill = true;
    if (!fill || ps.paused.load() != 0) continue;
    if (fillStep(device) == FillResult::quit) break;
  }
  // The last act: close takes over the device and the slots once it sees the 2.
  ps.quitState.store(2, std::memory_order_release);
  return 0;
}

void CALLBACK deviceCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2) {
  (void)device;
  (void)param1;
  (void)param2;
  if (message != WOM_DONE) return;
  outputStatistics.trigDrvDone.fetch_add(1, std::memory_order_relaxed);
  ReleaseSemaphore(reinterpret_cast<HANDLE>(instance), 1, nullptr);
}
