// Kernel objects and memory: auto-reset and manual events, semaphore counts and their maximum,
// which object WaitForMultipleObjects reports and consumes, timeouts and bad handles, thread
// exit codes and priorities, recursive critical sections and zeroed global memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

namespace {

// Closes a handle when the test leaves its scope, pass or fail.
struct Handle {
  // The owned handle, which may be NULL when the create call failed; tests check this field before
  // they use the object.
  HANDLE value;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    // CloseHandle is skipped for NULL, so a failed creation ends the test without a second,
    // unrelated error.
    if (value) CloseHandle(value);
  }
  // Copying is deleted because two owners would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Lets the object stand wherever the API wants a HANDLE. The result is only borrowed, as in the
  // wait arrays below, and must not be closed by the receiver.
  operator HANDLE() const { return value; }
};

// One Waiter is shared by both threads of the event test, so the count they raise has to be
// atomic.
struct Waiter {
  HANDLE event;
  std::atomic<int>* woken;
};

DWORD WINAPI waitOnce(LPVOID parameter) {
  auto* waiter = static_cast<Waiter*>(parameter);
  if (WaitForSingleObject(waiter->event, INFINITE) != WAIT_OBJECT_0) return 1;
  // Counted before the thread ends, so whoever has seen the thread handle signalled also sees the
  // new count.
  waiter->woken->fetch_add(1);
  return 0;
}

TEST(Events, AutoResetWakesOneWaiterAndResetsManualStaysSet) {
  Handle autoReset(CreateEventA(NULL, FALSE, FALSE, NULL));
  ASSERT_TRUE(autoReset.value);
  std::atomic<int> woken{0};
  Waiter waiter{autoReset, &woken};
  Handle first(CreateThread(NULL, 0, waitOnce, &waiter, 0, NULL));
  Handle second(CreateThread(NULL, 0, waitOnce, &waiter, 0, NULL));
  ASSERT_TRUE(first.value && second.value);
  HANDLE threads[2] = {first, second};

  // It does not matter whether the threads are already waiting: an auto-reset event stays set
  // until some wait takes it.
  ASSERT_TRUE(SetEvent(autoReset));
  DWORD ended = WaitForMultipleObjects(2, threads, FALSE, 10000);
  // ended must be 0 or 1 here, because 1 - ended below picks the other thread: if thread 1 ended
  // first, index 0 is still waiting.
  ASSERT_TRUE(ended == WAIT_OBJECT_0 || ended == WAIT_OBJECT_0 + 1);
  // The one set wakes one waiter and is used up by it: the other keeps waiting.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(threads[1 - ended], 50));
  EXPECT_EQ(1, woken.load());
  ASSERT_TRUE(SetEvent(autoReset));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(threads[1 - ended], 10000));
  EXPECT_EQ(2, woken.load());
  // The second waiter took the second set, so nothing is left for this one.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoReset, 0));

  // Manual reset and set from the start: both waits below succeed because neither uses up the
  // signal.
  Handle manual(CreateEventA(NULL, TRUE, TRUE, NULL));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
}

TEST(Semaphores, CountUpToTheirMaximumAndRefuseMore) {
  Handle semaphore(CreateSemaphoreA(NULL, 1, 3, NULL));
  ASSERT_TRUE(semaphore.value);
  LONG previous = -9;
  // The count goes from 1 to 3, its maximum, and previous receives the value before the release.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(1, previous);
  // A marker that no count can equal, so that a write by the refused call would show.
  previous = -9;
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_POSTS), GetLastError());
  EXPECT_EQ(-9, previous) << "a refused release reports nothing";
  EXPECT_FALSE(ReleaseSemaphore(semaphore, -1, NULL));
  EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_POSTS), GetLastError());
  // The refused releases changed nothing: exactly three takes succeed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0)) << i;
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  // A release of 0 changes nothing and succeeds on the platform.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 0, &previous));
  EXPECT_EQ(0, previous);

  // In turn: an initial count above the maximum, a maximum of zero, and a negative initial count.
  struct {
    LONG initial, maximum;
  } const refused[] = {{3, 2}, {0, 0}, {-1, 2}};
  for (const auto& c : refused) {
    // Cleared on each round, so the code left by the previous pair cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(NULL, CreateSemaphoreA(NULL, c.initial, c.maximum, NULL)) << c.initial << "/" << c.maximum;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
}

TEST(Waits, ReportTheLowestSignalledIndexAndConsumeOnlyThatObject) {
  Handle event(CreateEventA(NULL, FALSE, FALSE, NULL));
  Handle semaphore(CreateSemaphoreA(NULL, 0, 5, NULL));
  HANDLE both[2] = {event, semaphore};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 20));

  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, NULL));
  // Both are signalled, so index 0 wins and the auto-reset event is used up. The semaphore keeps
  // its count of 2, which the next two waits take down to 0 before the last one times out.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, 0));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 0));

  // An endless wait returns at once for what is already signalled.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, NULL));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, INFINITE));

  // A wait for all takes one of each, only when all are signalled.
  ASSERT_TRUE(SetEvent(event));
  // Only the event is set while the semaphore stands at 0, so the wait for all cannot be met.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "a failed wait for all takes nothing";
  // The single wait above consumed the event, so it has to be set again.
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, NULL));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 0));
}

TEST(Waits, FailOnBadHandlesAndBadCounts) {
  Handle event(CreateEventA(NULL, TRUE, TRUE, NULL));
  // A plain HANDLE, since the test closes it itself and needs the stale value afterwards.
  HANDLE closed = CreateEventA(NULL, TRUE, TRUE, NULL);
  ASSERT_TRUE(CloseHandle(closed));
  SetLastError(0);
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(closed, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  HANDLE mixed[2] = {event, closed};
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, mixed, FALSE, 0)) << "even with a signalled object first";
  SetLastError(0);
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, mixed, FALSE, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  // Created only after the last use of closed, because the system may give a freed handle value to
  // a new object.
  Handle semaphore(CreateSemaphoreA(NULL, 0, 1, NULL));
  EXPECT_FALSE(SetEvent(semaphore)) << "an event call on a semaphore";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

DWORD WINAPI returnParameter(LPVOID parameter) {
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

// Holds its thread alive until the event is set, so a test can inspect a thread that is certainly
// running. The 7 is told apart easily from STILL_ACTIVE, which is 259.
DWORD WINAPI waitForGo(LPVOID parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 7;
}

TEST(Threads, ReportStillActiveThenTheirExitCode) {
  Handle go(CreateEventA(NULL, TRUE, FALSE, NULL));
  DWORD id = 0;
  Handle thread(CreateThread(NULL, 0, waitForGo, go.value, 0, &id));
  ASSERT_TRUE(thread.value);
  EXPECT_NE(0u, id);
  EXPECT_NE(GetCurrentThreadId(), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
  ASSERT_TRUE(SetEvent(go));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(7u, code);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0)) << "an ended thread stays signalled";

  // A value with the top bit set shows that all 32 bits of the exit code come back unchanged.
  Handle big(CreateThread(NULL, 0, returnParameter, reinterpret_cast<LPVOID>(uintptr_t{0xC0DE1234}), 0, NULL));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(big, INFINITE));
  ASSERT_TRUE(GetExitCodeThread(big, &code));
  EXPECT_EQ(0xC0DE1234u, code);
}

struct GoAndDone {
  HANDLE go, done;
};

DWORD WINAPI signalDoneAfterGo(LPVOID parameter) {
  auto* handles = static_cast<GoAndDone*>(parameter);
  WaitForSingleObject(handles->go, INFINITE);
  // With the thread's own handle closed, this event is the only sign that the thread went on
  // running.
  SetEvent(handles->done);
  return 0;
}

TEST(Threads, AClosedHandleLeavesTheThreadRunning) {
  Handle go(CreateEventA(NULL, TRUE, FALSE, NULL));
  Handle done(CreateEventA(NULL, TRUE, FALSE, NULL));
  GoAndDone pair{go, done};
  HANDLE thread = CreateThread(NULL, 0, signalDoneAfterGo, &pair, 0, NULL);
  ASSERT_TRUE(thread);
  // Closed before go is set, so the thread cannot have finished by then.
  ASSERT_TRUE(CloseHandle(thread));
  ASSERT_TRUE(SetEvent(go));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000));
}

TEST(Threads, PrioritiesAreRecordedAndInvalidOnesRefused) {
  Handle go(CreateEventA(NULL, TRUE, FALSE, NULL));
  Handle thread(CreateThread(NULL, 0, waitForGo, go.value, 0, NULL));
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(thread));
  // TIME_CRITICAL has to stay last: the check after the refused values expects the priority that
  // this loop set last.
  const int valid[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                       THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                       THREAD_PRIORITY_TIME_CRITICAL};
  for (int priority : valid) {
    EXPECT_TRUE(SetThreadPriority(thread, priority)) << priority;
    EXPECT_EQ(priority, GetThreadPriority(thread));
  }
  // 3 and -3 lie just outside the range -2 to 2, 5 falls in the gap below 15, and 16 and -16 lie
  // just past the two extremes.
  const int invalid[] = {3, -3, 5, 16, -16};
  for (int priority : invalid) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(thread, priority)) << priority;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, GetThreadPriority(thread)) << "a refused value changes nothing";
  SetEvent(go);
  WaitForSingleObject(thread, INFINITE);

  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(GetCurrentThread()));
  // Put back to normal, because later tests run on this same thread.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_TRUE(CloseHandle(GetCurrentThread())) << "the pseudo-handle needs no closing";
}

// At namespace scope because enterOnce takes no parameter; usable only between the test's
// initialise and delete calls.
CRITICAL_SECTION section;
std::atomic<bool> entered{false};

DWORD WINAPI enterOnce(LPVOID) {
  EnterCriticalSection(&section);
  entered = true;
  LeaveCriticalSection(&section);
  return 0;
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // The second entry by the owner does not block, but it must be matched: the hold count goes to
  // 2, then 1, and only the second leave lets the other thread in.
  EnterCriticalSection(&section);
  Handle other(CreateThread(NULL, 0, enterOnce, NULL, 0, NULL));
  LeaveCriticalSection(&section);
  // Still held once: the other thread cannot get in yet.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(other, 50));
  EXPECT_FALSE(entered.load());
  LeaveCriticalSection(&section);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, 10000));
  EXPECT_TRUE(entered.load());
  // Deleted only after the wait has shown that the other thread is finished with it.
  DeleteCriticalSection(&section);
}

TEST(GlobalMemory, ZeroInitAndFixedBlocks) {
  // GPTR asks for fixed, zeroed memory, so the returned handle is itself the pointer and needs no
  // GlobalLock.
  BYTE* zeroed = static_cast<BYTE*>(GlobalAlloc(GPTR, 4096));
  ASSERT_TRUE(zeroed);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(0, zeroed[i]) << i;
  // GlobalFree returns NULL on success and the handle itself on failure.
  EXPECT_EQ(NULL, GlobalFree(zeroed));
  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  EXPECT_TRUE(empty) << "a block of 0 bytes is still a block";
  EXPECT_EQ(NULL, GlobalFree(empty));
  SetLastError(0);
  // Nearly the whole address space, 0xFFFFEFFF bytes in a 32-bit build, so the request cannot be
  // met.
  EXPECT_EQ(NULL, GlobalAlloc(GMEM_FIXED, ~static_cast<SIZE_T>(0) - 4096));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
}

}  // namespace
