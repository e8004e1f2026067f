// Window timers: SetTimer and KillTimer, and WM_TIMER delivered in real time by the modal loop
// of the window's thread, or only on a test's command while timers are manual
// (winsimSetManualTimers). Timers live in their Window under windowLock(); WM_TIMER runs on the
// window's thread.
#include "window_manager.h"

#include <winsim_dialog.h>

#include <atomic>

namespace winsim {
namespace {

// Set by tests before they open dialogs; read by every modal loop.
std::atomic<bool> manual{false};

// The platform raises shorter periods to this.
constexpr UINT minimumPeriodMs = 10;

}  // namespace

bool manualTimers() { return manual.load(std::memory_order_relaxed); }

bool earliestTimerLocked(std::thread::id thread, HWND& window, UINT_PTR& id,
                         std::chrono::steady_clock::time_point& due) {
  bool found = false;
  forEachWindowLocked([&](Window& w) {
    if (w.thread != thread) return;
    for (auto& entry : w.timers) {
      if (!found || entry.second.due < due) {
        found = true;
        window = w.handle;
        id = entry.first;
        due = entry.second.due;
      }
    }
  });
  return found;
}

bool fireTimer(HWND handle, UINT_PTR id) {
  TIMERPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    Window* window = findWindowLocked(handle);
    if (!window) return false;
    auto it = window->timers.find(id);
    if (it == window->timers.end()) return false;
    it->second.due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(it->second.periodMs);
    proc = it->second.proc;
  }
  if (proc) {
    proc(handle, WM_TIMER, id, GetTickCount());
  } else {
    deliverMessage(handle, WM_TIMER, id, 0);
  }
  return true;
}

}  // namespace winsim

using namespace winsim;

// Timers here belong to a window; a timer without one (a thread timer) is not offered.
WINSIM_API UINT_PTR WINAPI SetTimer(HWND handle, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WindowTimer& timer = window->timers[id];
  timer.periodMs = elapseMs < minimumPeriodMs ? minimumPeriodMs : elapseMs;
  timer.proc = proc;
  timer.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timer.periodMs);
  windowChanged().notify_all();
  return id ? id : 1;
}

WINSIM_API BOOL WINAPI KillTimer(HWND handle, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return window->timers.erase(id) != 0;
}

WINSIM_API void winsimSetManualTimers(BOOL on) { manual.store(on != 0, std::memory_order_relaxed); }

WINSIM_API BOOL winsimTimerPeriod(HWND handle, UINT_PTR id, UINT* periodMs) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return FALSE;
  auto it = window->timers.find(id);
  if (it == window->timers.end()) return FALSE;
  if (periodMs) *periodMs = it->second.periodMs;
  return TRUE;
}
