// PlaybackState: the run-time state of devsink's one open device (ring buffer, positions,
// counters, flags, device, kernel objects, the lock and the 32 block headers), and
// OutputStatistics, the counters that the settings dialog shows.
// Threads: the player's thread (host operations, settings dialog), the writer thread and the
// platform's waveOut callback thread share these records. `lock` (a recursive critical section)
// guards every change of bytesHeld, the writer thread's reclaiming and sending of blocks, the
// whole of flush and the VolumeTable. Every other shared word is a std::atomic read and written
// without it; each field says who writes it.
#pragma once
#include <stdint.h>
#include <atomic>
#include <windows.h>
#include <mmsystem.h>

// The platform's wave header. devsink sets lpData and dwBufferLength before it prepares a
// slot, writes 0 into dwFlags whenever it releases one, and reads dwFlags for the state:
// free (WHDR_PREPARED clear), queued (PREPARED, not DONE), done (PREPARED and DONE).
static_assert(std::atomic<int64_t>::is_always_lock_free,
              "64-bit positions must be lock-free and untorn on the 32-bit build");

typedef WAVEHDR BlockSlot;
constexpr int slotCount = 32;

struct PlaybackState {
  // Ring buffer: set by open, cleared by close, while no writer thread runs.
  char* bufferBase;
  std::atomic<int32_t> bufferSize;  // a multiple of 1024, >= 4096; 0 while closed
  char* writePos;  // host thread only (write; flush under lock; open)
  char* readPos;   // writer thread only, under lock (flush under lock; open)

  // Byte and block counts. bytesHeld changes only under lock; the other two are changed by
  // the writer thread under lock and reset by flush under lock. Read without it elsewhere.
  std::atomic<int32_t> bytesHeld;     // written and not yet completed; includes bytesQueued
  std::atomic<int32_t> bytesQueued;   // in blocks at the device, not yet completed
  std::atomic<int32_t> blocksQueued;  // blocks at the device, not yet reclaimed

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
  HANDLE doneSemaphore;                // counts completed blocks (max 256); open, close
  HANDLE wakeEvent;                    // auto-reset; wakes the writer thread; open, close
  std::atomic<HANDLE> writerThread;    // open, close; read by applyThreadPriority
  std::atomic<int32_t> quitState;      // 0 running, 1 asked (close), 2 has quit (writer)
  CRITICAL_SECTION lock;               // open initialises, close deletes
  std::atomic<uint32_t> lastTick;      // tick of the last completion, resume or open

  // Device block headers: open zeroes them; the writer thread fills and reclaims them under
  // lock; flush (lock) and close unprepare them. The device sets WHDR_DONE from its thread.
  BlockSlot slots[slotCount];
};
extern PlaybackState playbackState;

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
