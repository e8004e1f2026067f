// Failure injection for events, semaphores, threads, waits and global memory, and the count of
// calls of each kind, for tests that make every call of a code path fail in turn. Each kind is
// two atomic words (calls to let through before failing, failures left) plus a call counter;
// a compare-exchange takes one step at a time, so callers on several threads never share one.
#include "kernel_faults.h"

#include <atomic>

#include "kernel_objects.h"

namespace {

constexpr int kernelCallKinds = WINSIM_KERNEL_GLOBAL_ALLOC + 1;

struct KernelFailure {
  std::atomic<int> skip{0};   // calls still to succeed before the failures
  std::atomic<int> count{0};  // failures still to come
  std::atomic<int> calls{0};  // calls made since the last clear
};
KernelFailure failures[kernelCallKinds];

std::atomic<int> liveThreads{0};
std::atomic<int> liveBlocks{0};

bool validKind(WinsimKernelCall call) { return (int)call >= 0 && (int)call < kernelCallKinds; }

// Takes one unit from `word` if it is positive; says whether it did.
bool takeOne(std::atomic<int>& word) {
  for (int left = word.load(); left > 0;)
    if (word.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

}  // namespace

bool winsim::takeKernelFailure(WinsimKernelCall call) {
  KernelFailure& failure = failures[call];
  failure.calls.fetch_add(1);
  if (failure.count.load() <= 0) return false;
  if (takeOne(failure.skip)) return false;
  return takeOne(failure.count);
}

void winsim::countLiveThread(int delta) { liveThreads.fetch_add(delta); }
void winsim::countLiveBlock(int delta) { liveBlocks.fetch_add(delta); }

void winsimKernelFail(WinsimKernelCall call, int skip, int count) {
  if (!validKind(call)) return;
  // Count last: a caller that sees failures to come sees the skip that goes with them.
  failures[call].count.store(0);
  failures[call].skip.store(skip > 0 ? skip : 0);
  failures[call].count.store(count > 0 ? count : 0);
}

int winsimKernelCalls(WinsimKernelCall call) {
  return validKind(call) ? failures[call].calls.load() : 0;
}

void winsimKernelReset(void) {
  for (KernelFailure& failure : failures) {
    failure.count.store(0);
    failure.skip.store(0);
    failure.calls.store(0);
  }
}

void winsimFailGlobalAlloc(int count) { winsimKernelFail(WINSIM_KERNEL_GLOBAL_ALLOC, 0, count); }

void winsimLiveObjects(WinsimLiveObjects* live) {
  if (!live) return;
  live->handles = winsim::liveHandleCount();
  live->threads = liveThreads.load();
  live->globalBlocks = liveBlocks.load();
  live->waveDevices = winsim::liveWaveDeviceCount();
}
