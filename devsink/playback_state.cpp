// The global PlaybackState and OutputStatistics records, the library's lock and the statistics
// reset. The records are zero when the library loads; resetStatistics may run on any thread
// and takes no lock.
#include "playback_state.h"

PlaybackState playbackState;
OutputStatistics outputStatistics = {{0}, {0}, {0}, {0}, {0}, {0}, {blkMinResetValue},
                                     {0}, {0}, {0}, {0}, {0}};

namespace {
// Initialised at its first use (a thread-safe static), deleted when the library is unloaded.
struct LibraryLock {
  CRITICAL_SECTION section;
  LibraryLock() { InitializeCriticalSection(&section); }
  ~LibraryLock() { DeleteCriticalSection(&section); }
};
}  // namespace

CRITICAL_SECTION* playbackLock() {
  static LibraryLock lock;
  return &lock.section;
}

void resetStatistics() {
  const auto relaxed = std::memory_order_relaxed;
  outputStatistics.blkMin.store(blkMinResetValue, relaxed);
  outputStatistics.blkLast.store(0, relaxed);
  outputStatistics.trigAux.store(0, relaxed);
  outputStatistics.trigDrvWake.store(0, relaxed);
  outputStatistics.trigDrvDone.store(0, relaxed);
  outputStatistics.trigWrt.store(0, relaxed);
  outputStatistics.blkMax.store(0, relaxed);
  outputStatistics.blkCount.store(0, relaxed);
  outputStatistics.blkSum.store(0, relaxed);
  outputStatistics.played.store(0, relaxed);
  outputStatistics.sent.store(0, relaxed);
  outputStatistics.read.store(0, relaxed);
}
