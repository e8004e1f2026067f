// Sleep and GetTickCount, with the test hooks of a virtual clock and a log of every Sleep.
// The virtual clock's state is atomic words (read on every thread without a lock); the sleep
// log is guarded by its own mutex.
#include <windows.h>
#include <winsim_test.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace {

std::atomic<bool> virtualClockOn{false};
std::atomic<DWORD> virtualTickMs{0};

std::mutex sleepLogLock;
std::vector<DWORD>& sleepLog() {
  static auto* log = new std::vector<DWORD>;
  return *log;
}

// Milliseconds of the monotonic clock, wrapping at 2^32 as the Windows tick does.
DWORD realTickMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                            static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace

void WINAPI Sleep(DWORD milliseconds) {
  {
    std::lock_guard<std::mutex> lock(sleepLogLock);
    sleepLog().push_back(milliseconds);
  }
  if (virtualClockOn.load(std::memory_order_relaxed)) {
    virtualTickMs.fetch_add(milliseconds, std::memory_order_relaxed);
    // A short real pause, so that a polling loop lets the threads it waits for run.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return;
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetTickCount(void) {
  if (virtualClockOn.load(std::memory_order_relaxed)) {
    return virtualTickMs.load(std::memory_order_relaxed);
  }
  return realTickMs();
}

void winsimSetVirtualClock(BOOL enabled) {
  // The virtual time starts where the real one stands, so the tick never jumps back.
  if (enabled && !virtualClockOn.load(std::memory_order_relaxed)) {
    virtualTickMs.store(realTickMs(), std::memory_order_relaxed);
  }
  virtualClockOn.store(enabled != FALSE, std::memory_order_relaxed);
}

void winsimAdvanceClock(DWORD milliseconds) {
  virtualTickMs.fetch_add(milliseconds, std::memory_order_relaxed);
}

int winsimSleepLog(DWORD* durations, int capacity) {
  std::lock_guard<std::mutex> lock(sleepLogLock);
  const auto& log = sleepLog();
  for (int i = 0; i < capacity && i < static_cast<int>(log.size()); ++i) durations[i] = log[i];
  return static_cast<int>(log.size());
}

void winsimClearSleepLog(void) {
  std::lock_guard<std::mutex> lock(sleepLogLock);
  sleepLog().clear();
}
