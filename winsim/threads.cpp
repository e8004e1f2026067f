// Threads: CreateThread on detached pthreads, thread ids, exit codes and priorities. A thread's
// KernelObject (guarded by kernelLock()) outlives its handle while the thread runs, so closing
// the handle never ends the thread; the object turns signalled when the thread returns.
// Priorities are recorded per thread as Windows reports them back, and applied as a nice value
// relative to the process's own where Linux permits it (a refusal is not an error here).
#include "kernel_objects.h"

#include "kernel_faults.h"

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace winsim;

namespace {

// Windows thread ids are non-zero multiples of 4.
std::atomic<DWORD> lastThreadId{0};
DWORD newThreadId() { return lastThreadId.fetch_add(4, std::memory_order_relaxed) + 4; }

thread_local std::shared_ptr<KernelObject> currentThread;

pid_t linuxThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The process's nice value when the stand-in was loaded: Win32 priorities are offsets from it.
const int baseNice = [] {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  return errno ? 0 : nice;
}();

int niceOffset(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -15;
    default: return 0;
  }
}

bool isWin32Priority(int priority) {
  return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
         (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

void applyPriority(pid_t tid, int priority) {
  int nice = baseNice + niceOffset(priority);
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  // Raising a thread needs a privilege that tests seldom have; the recorded value still holds.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

struct StartRecord {
  std::shared_ptr<KernelObject> self;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

void* threadMain(void* argument) {
  StartRecord* record = static_cast<StartRecord*>(argument);
  auto self = record->self;
  LPTHREAD_START_ROUTINE start = record->start;
  LPVOID parameter = record->parameter;
  delete record;
  currentThread = self;
  pid_t tid = linuxThreadId();
  int priority;
  {
    std::lock_guard<std::mutex> lock(kernelLock());
    self->linuxTid = tid;
    priority = self->priority;
  }
  // Always applied: a new Linux thread inherits its creator's nice, a Windows thread does not.
  applyPriority(tid, priority);
  DWORD exitCode = start(parameter);
  std::lock_guard<std::mutex> lock(kernelLock());
  self->exitCode = exitCode;
  self->signalled = true;
  countLiveThread(-1);
  kernelChanged().notify_all();
  return nullptr;
}

std::shared_ptr<KernelObject> findThread(HANDLE handle) {
  auto thread = findObject(handle);
  if (!thread || thread->kind != ObjectKind::thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return thread;
}

}  // namespace

std::shared_ptr<KernelObject> winsim::currentThreadObject() {
  if (!currentThread) {
    currentThread = std::make_shared<KernelObject>();
    currentThread->kind = ObjectKind::thread;
    currentThread->threadId = newThreadId();
    currentThread->linuxTid = linuxThreadId();
  }
  return currentThread;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  if (!start || (creationFlags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  if (takeKernelFailure(WINSIM_KERNEL_CREATE_THREAD)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  auto self = std::make_shared<KernelObject>();
  self->kind = ObjectKind::thread;
  self->threadId = newThreadId();

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t defaultStack = 0;
  pthread_attr_getstacksize(&attributes, &defaultStack);
  // Windows takes the size as a hint; never go below what this platform needs.
  if (stackSize > defaultStack) pthread_attr_setstacksize(&attributes, stackSize);

  HANDLE handle;
  {
    std::lock_guard<std::mutex> lock(kernelLock());
    handle = insertObject(self);
  }
  auto* record = new StartRecord{self, start, parameter};
  countLiveThread(1);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, threadMain, record);
  pthread_attr_destroy(&attributes);
  if (failed) {
    countLiveThread(-1);
    delete record;
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  if (threadId) *threadId = self->threadId;
  return handle;
}

HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

DWORD WINAPI GetCurrentThreadId(void) { return currentThreadObject()->threadId; }

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
  if (!isWin32Priority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t tid;
  {
    std::lock_guard<std::mutex> lock(kernelLock());
    auto thread = findThread(handle);
    if (!thread) return FALSE;
    thread->priority = priority;
    tid = thread->signalled ? 0 : thread->linuxTid;
  }
  // Not yet running: threadMain applies it when the thread starts.
  if (tid) applyPriority(tid, priority);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE handle) {
  std::lock_guard<std::mutex> lock(kernelLock());
  auto thread = findThread(handle);
  return thread ? thread->priority : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  std::lock_guard<std::mutex> lock(kernelLock());
  auto thread = findThread(handle);
  if (!thread) return FALSE;
  if (exitCode) *exitCode = thread->exitCode;
  return TRUE;
}
