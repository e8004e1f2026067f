// Kernel objects of the stand-in: the one handle table shared by events, semaphores and threads.
// Every field of a KernelObject is guarded by kernelLock(); kernelChanged() is notified whenever
// an object may have become signalled, so that waiters look again.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace winsim {

enum class ObjectKind { event, semaphore, thread };

struct KernelObject {
  ObjectKind kind;
  // events
  bool manualReset = false;
  bool signalled = false;  // events: set; threads: the thread has ended
  // semaphores
  LONG count = 0;
  LONG maximum = 0;
  // threads
  DWORD threadId = 0;
  pid_t linuxTid = 0;  // 0 until the thread runs
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
};

std::mutex& kernelLock();
std::condition_variable& kernelChanged();

// Both with kernelLock() held. A handle names its object until CloseHandle.
HANDLE insertObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findObject(HANDLE handle);

// The calling thread's object, created on first use for threads that CreateThread did not start.
std::shared_ptr<KernelObject> currentThreadObject();

// Live-object counts (winsimLiveObjects): open handles, and open waveOut devices.
int liveHandleCount();
int liveWaveDeviceCount();

}  // namespace winsim
