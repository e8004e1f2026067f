// The stand-in's windows: one table of every window and one message queue per thread that owns
// windows. Every field of a Window and every queue is guarded by windowLock(); windowChanged()
// is notified whenever a queue gains work, a dialog starts or ends, or a window goes away.
//
// Threads: a window belongs to the thread that created it. Messages to a dialog (which runs a
// procedure of the plug-in) run on that thread: from another thread they are queued as a sent
// task and the sender waits, handling tasks sent to itself meanwhile, as on Windows. The
// controls' own classes run no user code, so their messages run on the caller's thread under
// the lock; the notifications that they send their dialog take the dialog's way.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialog_template.h"

namespace winsim {

enum class WindowKind { dialog, button, staticText, comboBox, trackbar };

struct WindowTimer {
  UINT periodMs = 0;
  TIMERPROC proc = nullptr;
  std::chrono::steady_clock::time_point due;
};

struct Window {
  HWND handle = nullptr;
  WindowKind kind = WindowKind::staticText;
  std::string className;
  std::string text;
  DWORD style = 0;  // WS_DISABLED here is the window's enabled state
  DWORD exStyle = 0;
  int id = 0;
  HWND parent = nullptr;
  HWND owner = nullptr;
  std::vector<HWND> children;  // in creation (template) order
  std::thread::id thread;
  std::map<UINT_PTR, WindowTimer> timers;

  // dialogs
  DLGPROC dialogProc = nullptr;
  std::shared_ptr<const DialogTemplate> dialogTemplate;
  bool running = false;  // in its modal loop (or its driver), so findable by tests
  bool ended = false;
  INT_PTR result = 0;

  // buttons
  int check = BST_UNCHECKED;
  // combo boxes
  std::vector<std::string> items;
  int selection = -1;
  // trackbars
  int rangeMin = 0, rangeMax = 100, position = 0;
  int lineSize = 1, pageSize = 0, ticFrequency = 1;  // pageSize 0: a fifth of the range
};

std::mutex& windowLock();
std::condition_variable& windowChanged();

// With windowLock() held.
Window* findWindowLocked(HWND handle);
HWND insertWindowLocked(std::unique_ptr<Window> window);
// Every window, in creation order.
void forEachWindowLocked(const std::function<void(Window&)>& visit);
// Removes the window and its children; tasks still waiting for them are cancelled and their
// posted messages dropped.
void removeWindowLocked(HWND handle);

// Calls the window's procedure on the calling thread, which must be the window's own thread for
// a dialog. No lock held.
LRESULT deliverMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Runs `work` on the window's thread: at once on that thread, else queued there while this
// thread waits. False (and `work` not run) if the window is gone before its thread took it.
bool runOnWindowThread(HWND window, const std::function<void()>& work);

// On the calling thread: runs every task sent to it and every message posted to it, until both
// queues are empty, including what those post in turn.
void drainThreadQueue();

// The modal loop of `dialog` on the calling thread: tasks, posted messages and (unless timers
// are manual) due timers, until the dialog has ended.
void runModalLoop(HWND dialog);

// Timers (window_timers.cpp). With windowLock() held: the thread's earliest due timer, if any.
bool earliestTimerLocked(std::thread::id thread, HWND& window, UINT_PTR& id,
                         std::chrono::steady_clock::time_point& due);
// Sends WM_TIMER (or calls the timer's procedure) on the calling thread; false if not set.
bool fireTimer(HWND window, UINT_PTR id);
bool manualTimers();

// Control classes (control_classes.cpp): the kind and canonical name of a class name (compared
// without case, as the platform does); false for a class that the stand-in does not have.
bool controlClass(const std::string& className, WindowKind& kind, std::string& canonical);
// A message to a control, on any thread, no lock held.
LRESULT controlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
// What a user's hand does to a drop-down list or a trackbar (see winsim_dialog.h); false if
// the control is not of that kind.
bool selectComboEntry(HWND combo, int index);
bool scrollTrackbar(HWND trackbar, int code, int position);
// DefWindowProcA: window texts, and the close box's WM_SYSCOMMAND turned into WM_CLOSE.
LRESULT defaultWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default dialog handling of a message that the dialog procedure left (dialog_box.cpp).
LRESULT defaultDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace winsim
