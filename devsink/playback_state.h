// PlaybackState: the run-time state of devsink's one open device (the ring, positions, counts,
// flags, the device, the writer thread and the 32 block headers), and OutputStatistics, the
// counters that the settings dialog shows.
// Threads: the player's threads (host operations, settings dialog), the writer thread and the
// platform's waveOut callback thread share these records. playbackLock() (a recursive critical
// section that lives as long as the library) guards every change of bytesHeld, the writer
// thread's reclaiming and sending of blocks, the whole of flush and the VolumeTable. Every other
// shared word is a std::atomic read and written without it; each field says who writes it.
#pragma once
#include <stdint.h>
#include <atomic>
#include <windows.h>
#include <mmsystem.h>

#include "ring.h"
#include "writer_thread.h"

// The platform's wave header. devsink sets lpData and dwBufferLength before it prepares a
// slot, writes 0 into dwFlags whenever it releases one, and reads dwFlags for the state:
// free (WHDR_PREPARED clear), queued (PREPARED, not DONE), done (PREPARED and DONE).
static_assert(std::atomic<int64_t>::is_always_lock_free,
              "64-bit positions must be lock-free and untorn on the 32-bit build");

typedef WAVEHDR BlockSlot;
constexpr int slotCount = 32;

struct PlaybackState {
  // The ring buffer and its byte counts (ring.h says who moves what). The statistics read
  // ring.bytesHeld and ring.bufferSize without the lock.
  Ring ring;
  // Blocks at the device, not yet reclaimed: writer thread under the lock; flush (lock), open.
  std::atomic<int32_t> blocksQueued;

  // Byte positions, 64-bit so that they never wrap (a 32-bit count wraps after ~3.4 hours of
  // CD audio). playedPosition: writer thread on completion (lock), flush (lock), open, close.
  // writtenPosition: write (no lock), flush (lock), open, close.
  std::atomic<int64_t> playedPosition;
  std::atomic<int64_t> writtenPosition;

  std::atomic<int32_t> prebufferBytes;  // open (1/4 ring), flush (1/8 ring), writer thread (0)
  std::atomic<int32_t> draining;        // write, isPlaying, flush (lock), open, close
  std::atomic<int32_t> paused;          // pause, open, close; read by the writer thread

  // The format last opened; written by open, kept after close.
  std::atomic<int32_t> bitsPerSample;
  std::atomic<int32_t> channels;
  std::atomic<int32_t> bytesPerSecond;

  std::atomic<HWAVEOUT> deviceHandle;  // open, close; 0 while closed
  WriterThread writer;                 // open starts it, close stops it (writer_thread.h)

  // Interpolation of the played position between completions. lastTick: the tick of the last
  // completion, of a block sent to an idle device, of a resume, or of the open (open, pause,
  // writer thread). pausedExtraMs: the interpolated part frozen by pause (pause only).
  std::atomic<uint32_t> lastTick;
  std::atomic<int32_t> pausedExtraMs;

  // Bytes at readPos that have been through the volume table already (a block whose write
  // failed): the retry must not scale them again. Under the lock (writer thread, flush).
  int32_t scaledAhead;

  // A device that refuses for good. refusedCode: the writer thread sets it (the error that
  // lasted, or MMSYSERR_ERROR when the thread had to end by itself), and pause on a failed
  // restart; flush and open clear it. The player's thread then ends the stream once
  // (refusalHandled, cleared with refusedCode) and shows one message per open (refusalShown).
  // Both flags: player's thread only. failedAttempts and failingSinceTick: writer thread under
  // the lock (flush and open reset them).
  std::atomic<MMRESULT> refusedCode;
  bool refusalHandled;
  bool refusalShown;
  // The device stays paused after a failed waveOutRestart: the blocks it holds do not play
  // until a later restart succeeds (pause with 0, flush and close try again). Player's thread
  // only; open clears it.
  bool deviceHeldPaused;
  int32_t failedAttempts;
  DWORD failingSinceTick;

  // A device that could neither be reset nor be made to finish its blocks at close: its ring
  // and semaphore are kept, since it may still read and release them, until a later open finds
  // it let go. Player's thread only.
  HWAVEOUT keptDevice;
  char* keptBuffer;
  HANDLE keptSemaphore;

  // Device block headers: open zeroes them; the writer thread fills and reclaims them under
  // the lock; flush (lock) and close unprepare them. The device sets WHDR_DONE from its thread.
  BlockSlot slots[slotCount];
};
extern PlaybackState playbackState;

// The one lock of devsink. Made at its first use and kept until the library is unloaded, as it
// guards the VolumeTable, which outlives any device.
CRITICAL_SECTION* playbackLock();

// Counters for the statistics text. Each is changed by one thread only (trigDrvDone by the
// device callback; read, trigWrt, trigAux by the host's thread; the rest by the writer thread)
// and reset by resetStatistics from any thread; all relaxed atomics. Byte counts are 64-bit.
constexpr int32_t blkMinResetValue = 268435456;  // 2^28: no block written yet
struct OutputStatistics {
  std::atomic<int64_t> read;    // bytes accepted by write
  std::atomic<int64_t> sent;    // bytes in blocks written to the device
  std::atomic<int64_t> played;  // bytes in blocks the device completed
  std::atomic<int32_t> blkLast;
  std::atomic<int64_t> blkSum;
  std::atomic<int32_t> blkCount;
  std::atomic<int32_t> blkMin;  // blkMinResetValue until a block is written
  std::atomic<int32_t> blkMax;
  std::atomic<int32_t> trigWrt;      // writes that woke the writer thread
  std::atomic<int32_t> trigDrvWake;  // writer thread wake-ups by doneSemaphore
  std::atomic<int32_t> trigDrvDone;  // WOM_DONE messages received by the callback
  std::atomic<int32_t> trigAux;      // canWrite/isPlaying calls that woke the writer thread
};
extern OutputStatistics outputStatistics;

// Puts every counter to its reset value; takes no lock.
void resetStatistics();

// dwFlags of a slot, read as the device thread writes it (WHDR_DONE comes from there).
inline DWORD slotFlags(const BlockSlot& slot) {
  return __atomic_load_n(&slot.dwFlags, __ATOMIC_ACQUIRE);
}
// Marks a slot free.
inline void releaseSlot(BlockSlot& slot) { __atomic_store_n(&slot.dwFlags, 0u, __ATOMIC_RELEASE); }
// A slot that the device still holds: prepared and not yet done.
inline bool slotAtDevice(const BlockSlot& slot) {
  const DWORD flags = slotFlags(slot);
  return (flags & WHDR_PREPARED) && !(flags & WHDR_DONE);
}
