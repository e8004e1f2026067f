// The writer thread's work and the waveOut callback.
//
// How it works. Three kinds of thread meet in playbackState:
//  - the player's thread calls the host operations (write stores into the ring and wakes the
//    writer; flush and close reset everything);
//  - this writer thread (one per open device, see writer_thread.h) waits on doneSemaphore and
//    wakeEvent. On a completion it reclaims one played block; on a wake-up (or after a
//    reclaim) it cuts the unsent bytes of the ring into blocks and writes them to the device,
//    in place;
//  - the platform's callback thread runs deviceCallback, which only counts: one release of
//    doneSemaphore per completed block.
// playbackLock() guards the reclaiming of a block as a whole and each pass of the fill step
// from the reading of the unsent bytes to the block's bookkeeping, so that flush (which holds it
// throughout) never falls between a block's waveOutWrite and its counting. It is recursive: the
// software volume step takes it again inside a pass. The limits, paused, draining and
// quitState are read without it.
//
// A device that refuses blocks: each refusal leaves the bytes unsent for the next wake-up. When
// every attempt for refusalLimitMs (and at least refusalLimitAttempts of them) has been refused,
// the thread stops trying and sets refusedCode; the player's thread then ends the stream. The
// same happens when the thread's wait fails and it must end by itself.
#include "block_writer.h"

#include "output_settings.h"
#include "playback_state.h"
#include "volume.h"

static PlaybackState& ps = playbackState;

enum class FillResult { done, quit };

// Reclaims the lowest-numbered done slot, if any. Returns whether one was reclaimed.
static bool completionStep(HWAVEOUT device) {
  outputStatistics.trigDrvWake.fetch_add(1, std::memory_order_relaxed);
  bool reclaimed = false;
  EnterCriticalSection(playbackLock());
  // Looked for under the lock, as flush changes the slots under it; all 32 slots, because
  // maxBlocks may have been lowered while higher slots were queued.
  for (BlockSlot& slot : ps.slots) {
    if (!(slotFlags(slot) & WHDR_DONE)) continue;
    const int32_t length = static_cast<int32_t>(slot.dwBufferLength);
    ps.lastTick.store(GetTickCount());
    // Release (inside): write() may reuse these bytes once it sees the smaller count.
    ringReclaim(ps.ring, length);
    outputStatistics.played.fetch_add(length, std::memory_order_relaxed);
    ps.playedPosition.fetch_add(length);
    waveOutUnprepareHeader(device, &slot, sizeof slot);
    releaseSlot(slot);
    ps.blocksQueued.fetch_sub(1);
    reclaimed = true;
    break;
  }
  LeaveCriticalSection(playbackLock());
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

// A refused prepare or write: counted, and after lasting refusals the stream is given up.
static void noteRefusal(MMRESULT code) {
  const DWORD now = GetTickCount();
  if (ps.failedAttempts++ == 0) ps.failingSinceTick = now;
  if (ps.failedAttempts >= refusalLimitAttempts && now - ps.failingSinceTick >= refusalLimitMs)
    ps.refusedCode.store(code);
}

// Sends one block of `length` bytes at readPos in `slot`. The volume table runs over the bytes
// that have not been through it yet, so a block whose write failed is not scaled twice.
static MMRESULT sendBlock(HWAVEOUT device, BlockSlot* slot, int32_t length) {
  slot->lpData = ps.ring.readPos;
  slot->dwBufferLength = static_cast<DWORD>(length);
  MMRESULT result = waveOutPrepareHeader(device, slot, sizeof *slot);
  if (result != MMSYSERR_NOERROR) {
    releaseSlot(*slot);
    return result;
  }
  if (length > ps.scaledAhead) {
    applyVolumeTable(ps.ring.readPos + ps.scaledAhead, length - ps.scaledAhead);
    ps.scaledAhead = length;
  }
  const bool deviceIdle = ps.blocksQueued.load() == 0;
  result = waveOutWrite(device, slot, sizeof *slot);
  if (result != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(device, slot, sizeof *slot);
    releaseSlot(*slot);
    return result;
  }
  ps.scaledAhead -= length;
  // The device starts on this block now: the played position runs on from here.
  if (deviceIdle) ps.lastTick.store(GetTickCount());
  return MMSYSERR_NOERROR;
}

// Sends blocks while enough unsent bytes are present and fewer than maxBlocks are queued.
static FillResult fillStep(HWAVEOUT device) {
  const int32_t limit = blockLimits.maxBlocks.load(std::memory_order_relaxed);
  EnterCriticalSection(playbackLock());
  int32_t unsent = ringUnsent(ps.ring);
  if (writerQuitAsked(ps.writer)) {
    LeaveCriticalSection(playbackLock());
    return FillResult::quit;
  }
  for (;;) {
    if (ps.refusedCode.load() != MMSYSERR_NOERROR) break;  // given up: the player ends it
    const int32_t bufferSize = ps.ring.bufferSize.load();
    int32_t passMinimum = 1;
    if (!ps.draining.load()) {
      const int32_t minBlock = blockLimits.minBlockBytes.load(std::memory_order_relaxed);
      passMinimum = bufferSize / 2 < minBlock ? bufferSize / 2 : minBlock;
      const int32_t prebuffer = ps.prebufferBytes.load();
      if (prebuffer > passMinimum) passMinimum = prebuffer;
      unsent &= ~1023;
    }
    if (unsent < passMinimum || ps.blocksQueued.load() >= limit) break;

    BlockSlot* slot = freeSlot(limit);
    if (slot == nullptr) break;
    const int32_t maxBlock = blockLimits.maxBlockBytes.load(std::memory_order_relaxed);
    const int32_t length = ringUnsentSpan(ps.ring, unsent < maxBlock ? unsent : maxBlock);
    const MMRESULT result = sendBlock(device, slot, length);
    if (result != MMSYSERR_NOERROR) {
      noteRefusal(result);
      break;
    }
    ps.failedAttempts = 0;

    countBlock(length);
    ps.prebufferBytes.store(0);
    ps.blocksQueued.fetch_add(1);
    ringMarkSent(ps.ring, length);

    if (ps.blocksQueued.load() >= limit) break;
    // Let the player's write in between two blocks.
    LeaveCriticalSection(playbackLock());
    EnterCriticalSection(playbackLock());
    unsent = ringUnsent(ps.ring);
    if (unsent < passMinimum) break;
    if (writerQuitAsked(ps.writer)) {
      LeaveCriticalSection(playbackLock());
      return FillResult::quit;
    }
  }
  LeaveCriticalSection(playbackLock());
  return FillResult::done;
}

DWORD WINAPI writerThreadProc(LPVOID unused) {
  (void)unused;
  const HWAVEOUT device = ps.deviceHandle.load();
  for (;;) {
    const WriterSignal signal = writerWait(ps.writer);
    if (signal == WriterSignal::quit) break;
    bool fill = signal == WriterSignal::wake;
    if (signal == WriterSignal::completion && completionStep(device)) fill = true;
    if (!fill || ps.paused.load() != 0) continue;
    if (fillStep(device) == FillResult::quit) break;
  }
  // Ended without being asked (a failed wait): nothing feeds the device any more.
  if (!writerQuitAsked(ps.writer)) ps.refusedCode.store(MMSYSERR_ERROR);
  // The last act: close takes over the device and the slots once the thread has ended.
  writerMarkQuit(ps.writer);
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
