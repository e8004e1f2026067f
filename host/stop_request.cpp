// Ctrl-C handling for play and render: SetConsoleCtrlHandler with a handler that only sets an
// atomic flag, so that the host's loop stops cleanly (flush, close, quit) on its own thread.
#include "stop_request.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

BOOL WINAPI onConsoleControl(DWORD controlType) {
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) return FALSE;
  stopFlag.store(true, std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

void installStopHandler(void) { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool stopRequested(void) { return stopFlag.load(std::memory_order_relaxed); }
