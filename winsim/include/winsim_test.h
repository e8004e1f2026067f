// Test hooks of the stand-in's kernel and message boxes: what a test can do that the real
// platform cannot. Native build only; the plug-ins never include this header.
#pragma once
#include <windows.h>
#include <winsim_profile.h>

// --- virtual clock ---------------------------------------------------------------------------
// While the virtual clock is on, GetTickCount returns the test's time and Sleep advances that
// time by its argument at once (it still yields, so other threads make progress). Waits with a
// timeout keep real time. Off by default.
WINSIM_API void winsimSetVirtualClock(BOOL enabled);
WINSIM_API void winsimAdvanceClock(DWORD milliseconds);
// Every Sleep since the last clear, in call order (real or virtual clock). Returns how many
// there were; writes at most `capacity` of them.
WINSIM_API int winsimSleepLog(DWORD* durations, int capacity);
WINSIM_API void winsimClearSleepLog(void);

// --- program file name: winsimSetProgramPath in winsim_profile.h ----------------------------

// --- message boxes ---------------------------------------------------------------------------
// While recording is on, MessageBoxA stores each box and returns `answer` (IDOK by default)
// instead of printing it to standard error.
typedef struct WinsimMessageBox {
  HWND owner;
  char text[1024];
  char caption[256];
  UINT type;
} WinsimMessageBox;
WINSIM_API void winsimRecordMessageBoxes(BOOL enabled, int answer);
WINSIM_API int winsimMessageBoxCount(void);
// Copies box `index` (0 = oldest) into *box; FALSE if there is no such box.
WINSIM_API BOOL winsimMessageBoxAt(int index, WinsimMessageBox* box);
WINSIM_API void winsimClearMessageBoxes(void);

// --- failure injection for kernel calls ---------------------------------------------------------
// After `skip` more calls of `call` succeed, the next `count` fail as the platform fails them:
// create calls return NULL (last error ERROR_NOT_ENOUGH_MEMORY), SetEvent and ReleaseSemaphore
// FALSE, waits WAIT_FAILED, GlobalAlloc NULL. Each call of a kind counts, failed or not, so a
// test can find out how many calls a code path makes and fail each one in turn. A new call
// replaces what was pending for that kind; winsimKernelReset clears every kind and count.
typedef enum WinsimKernelCall {
  WINSIM_KERNEL_CREATE_EVENT, WINSIM_KERNEL_SET_EVENT, WINSIM_KERNEL_CREATE_SEMAPHORE,
  WINSIM_KERNEL_RELEASE_SEMAPHORE, WINSIM_KERNEL_CREATE_THREAD,
  WINSIM_KERNEL_WAIT_SINGLE,    // WaitForSingleObject
  WINSIM_KERNEL_WAIT_MULTIPLE,  // WaitForMultipleObjects
  WINSIM_KERNEL_GLOBAL_ALLOC
} WinsimKernelCall;
WINSIM_API void winsimKernelFail(WinsimKernelCall call, int skip, int count);
WINSIM_API int winsimKernelCalls(WinsimKernelCall call);
WINSIM_API void winsimKernelReset(void);
// The next `count` GlobalAlloc calls fail; 0 ends it (winsimKernelFail with no skip).
WINSIM_API void winsimFailGlobalAlloc(int count);

// --- live objects ----------------------------------------------------------------------------
// What exists now: open handles (events, semaphores, threads), threads started by CreateThread
// whose procedure has not returned, GlobalAlloc blocks not yet freed, open waveOut devices.
// Tests compare two readings to find what a code path left behind.
typedef struct WinsimLiveObjects {
  int handles;
  int threads;
  int globalBlocks;
  int waveDevices;
} WinsimLiveObjects;
WINSIM_API void winsimLiveObjects(WinsimLiveObjects* live);
