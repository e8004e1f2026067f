// The handle table and the waitable objects: events, semaphores and the waits on them (threads
// are created in threads.cpp and waited on here). One process-wide mutex guards the table and
// every object's state; one condition variable wakes all waiters whenever a state changes,
// and each waiter looks again at its own objects. Waits keep real time, virtual clock or not.
#include "kernel_objects.h"

#include "kernel_faults.h"

#include <chrono>
#include <unordered_map>
#include <vector>

namespace winsim {
namespace {

std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>& table() {
  static auto* objects = new std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>;
  return *objects;
}

// Handles are never reused, so a stale handle fails instead of naming another object.
uintptr_t nextHandle = 0x100;

bool isSignalled(const KernelObject& object) {
  return object.kind == ObjectKind::semaphore ? object.count > 0 : object.signalled;
}

// What a successful wait takes from the object it reports.
void consume(KernelObject& object) {
  if (object.kind == ObjectKind::semaphore) {
    --object.count;
  } else if (object.kind == ObjectKind::event && !object.manualReset) {
    object.signalled = false;
  }
}

// Returns the index of the object that satisfies the wait (0 for waitAll), or -1.
int trySatisfy(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll) {
  if (!waitAll) {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (isSignalled(*objects[i])) {
        consume(*objects[i]);
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  for (const auto& object : objects) {
    if (!isSignalled(*object)) return -1;
  }
  for (const auto& object : objects) consume(*object);
  return 0;
}

}  // namespace

std::mutex& kernelLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::condition_variable& kernelChanged() {
  static auto* changed = new std::condition_variable;
  return *changed;
}

HANDLE insertObject(std::shared_ptr<KernelObject> object) {
  uintptr_t handle = nextHandle;
  nextHandle += 4;
  table()[handle] = std::move(object);
  return reinterpret_cast<HANDLE>(handle);
}

int liveHandleCount() {
  std::lock_guard<std::mutex> lock(kernelLock());
  return static_cast<int>(table().size());
}

std::shared_ptr<KernelObject> findObject(HANDLE handle) {
  if (handle == GetCurrentThread()) return currentThreadObject();
  auto found = table().find(reinterpret_cast<uintptr_t>(handle));
  return found == table().end() ? nullptr : found->second;
}

}  // namespace winsim

using namespace winsim;

namespace {

// Looks up an object of the given kind with the lock held; sets the error when there is none.
std::shared_ptr<KernelObject> findOfKind(HANDLE handle, ObjectKind kind) {
  auto object = findObject(handle);
  if (!object || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

DWORD waitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  if (takeKernelFailure(count == 1 && !waitAll && handles ? WINSIM_KERNEL_WAIT_SINGLE
                                                          : WINSIM_KERNEL_WAIT_MULTIPLE)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(kernelLock());
  std::vector<std::shared_ptr<KernelObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = findObject(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (waitAll) {
      for (const auto& earlier : objects) {
        if (earlier == object) {  // Windows refuses the same object twice in a wait for all
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects.push_back(std::move(object));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int index = trySatisfy(objects, waitAll);
    if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE) {
      kernelChanged().wait(lock);
    } else if (kernelChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
      index = trySatisfy(objects, waitAll);
      return index >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(index) : WAIT_TIMEOUT;
    }
  }
}

}  // namespace

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (takeKernelFailure(WINSIM_KERNEL_CREATE_EVENT)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  if (name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  auto event = std::make_shared<KernelObject>();
  event->kind = ObjectKind::event;
  event->manualReset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  std::lock_guard<std::mutex> lock(kernelLock());
  SetLastError(ERROR_SUCCESS);
  return insertObject(std::move(event));
}

BOOL WINAPI SetEvent(HANDLE handle) {
  if (takeKernelFailure(WINSIM_KERNEL_SET_EVENT)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(kernelLock());
  auto event = findOfKind(handle, ObjectKind::event);
  if (!event) return FALSE;
  event->signalled = true;
  kernelChanged().notify_all();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  std::lock_guard<std::mutex> lock(kernelLock());
  auto event = findOfKind(handle, ObjectKind::event);
  if (!event) return FALSE;
  event->signalled = false;
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount,
                               LPCSTR name) {
  if (takeKernelFailure(WINSIM_KERNEL_CREATE_SEMAPHORE)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  if (name || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  auto semaphore = std::make_shared<KernelObject>();
  semaphore->kind = ObjectKind::semaphore;
  semaphore->count = initialCount;
  semaphore->maximum = maximumCount;
  std::lock_guard<std::mutex> lock(kernelLock());
  SetLastError(ERROR_SUCCESS);
  return insertObject(std::move(semaphore));
}

BOOL WINAPI ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
  if (takeKernelFailure(WINSIM_KERNEL_RELEASE_SEMAPHORE)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(kernelLock());
  auto semaphore = findOfKind(handle, ObjectKind::semaphore);
  if (!semaphore) return FALSE;
  // The count is taken as unsigned, as the platform does: 0 changes nothing and succeeds, a
  // negative one is "too many". Beyond the maximum nothing changes.
  if (static_cast<ULONG>(releaseCount) > static_cast<ULONG>(semaphore->maximum - semaphore->count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = semaphore->count;
  semaphore->count += releaseCount;
  kernelChanged().notify_all();
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return waitForObjects(1, &handle, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  return waitForObjects(count, handles, waitAll != FALSE, milliseconds);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (handle == GetCurrentThread()) return TRUE;  // pseudo-handles need no closing
  std::lock_guard<std::mutex> lock(kernelLock());
  // The object itself lives on while a thread runs or a waiter holds it.
  if (table().erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
