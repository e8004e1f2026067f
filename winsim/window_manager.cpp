// The stand-in's window table and per-thread message queues: creating, finding and removing
// windows, sending and posting messages, the modal loop, and the window calls of user32 that
// are not about dialogs in particular. Any thread; every table and queue under windowLock()
// (see window_manager.h for who runs what).
#include "window_manager.h"

#include <deque>
#include <string.h>
#include <strings.h>

namespace winsim {
namespace {

// One call waiting to run on the thread of `target`. The queue and the waiting sender share it, so
// it outlives its removal from the queue. `done` without `ran` means that it was cancelled.
struct SentTask {
  HWND target = nullptr;
  std::function<void()> work;
  bool done = false;  // taken and finished, or cancelled
  bool ran = false;
};

// Only the values are kept: what a pointer in `lParam` refers to must live until the message is
// delivered.
struct PostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct ThreadQueue {
  std::deque<std::shared_ptr<SentTask>> sent;
  std::deque<PostedMessage> posted;
};

// Handles are never reused, so a test can still ask how a dialog that is gone ended.
uintptr_t nextHandle = 0x10010;

// Ordered by handle, so by creation: FindWindowA meets windows in the order they were made.
std::map<HWND, std::unique_ptr<Window>>& windows() {
  // Allocated once and never deleted, so threads still running at exit never meet a destroyed
  // table.
  static auto* table = new std::map<HWND, std::unique_ptr<Window>>;
  return *table;
}

std::map<std::thread::id, ThreadQueue>& queues() {
  static auto* table = new std::map<std::thread::id, ThreadQueue>;
  return *table;
}

// Looks up without creating an entry: a thread that has never owned a window gets null.
ThreadQueue* queueOfLocked(std::thread::id thread) {
  auto it = queues().find(thread);
  return it == queues().end() ? nullptr : &it->second;
}

// Runs one task or one posted message of the calling thread's queue; false if both are empty.
// Called and returns with `lock` held.
bool serveOne(std::unique_lock<std::mutex>& lock) {
  ThreadQueue* queue = queueOfLocked(std::this_thread::get_id());
  if (!queue) return false;
  // Sent tasks go before posted messages, even older ones, because a sender is blocked until its
  // task is done.
  if (!queue->sent.empty()) {
    std::shared_ptr<SentTask> task = queue->sent.front();
    // Taken off the queue before the lock is released: a nested serveOne cannot run it twice, and
    // removeWindowLocked can no longer cancel it.
    queue->sent.pop_front();
    // The work takes windowLock() itself, and std::mutex is not recursive.
    lock.unlock();
    task->work();
    lock.lock();
    // Both flags change under the lock that the sender holds when it tests `done`, so it cannot
    // miss the notification.
    task->done = true;
    task->ran = true;
    windowChanged().notify_all();
    return true;
  }
  if (!queue->posted.empty()) {
    PostedMessage m = queue->posted.front();
    queue->posted.pop_front();
    lock.unlock();
    deliverMessage(m.window, m.message, m.wParam, m.lParam);
    lock.lock();
    return true;
  }
  return false;
}

// Truncates to fit and always terminates; returns the length without the terminator. With "volume"
// and size 5, n is 4: "volu" is written and 4 returned. The zero check keeps `size - 1` from
// wrapping.
size_t copyText(const std::string& text, LPSTR out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace

std::mutex& windowLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Shared by all threads and all reasons to wait, hence notify_all everywhere, and every waiter
// tests its own condition again after waking.
std::condition_variable& windowChanged() {
  static auto* changed = new std::condition_variable;
  return *changed;
}

// The pointer holds only while the lock does: once it is released, another thread may remove the
// window and free it.
Window* findWindowLocked(HWND handle) {
  auto it = windows().find(handle);
  return it == windows().end() ? nullptr : it->second.get();
}

// `visit` runs with the lock held, so it must not call anything that takes windowLock(), nor
// remove the window it is given, which would invalidate the loop's iterator.
void forEachWindowLocked(const std::function<void(Window&)>& visit) {
  for (auto& entry : windows()) visit(*entry.second);
}

// The caller fills in `parent` and `thread` first; both are read here. The first window gets
// 0x10010, the second 0x10014.
HWND insertWindowLocked(std::unique_ptr<Window> window) {
  HWND handle = reinterpret_cast<HWND>(nextHandle);
  nextHandle += 4;
  window->handle = handle;
  if (Window* parent = findWindowLocked(window->parent)) parent->children.push_back(handle);
  // Indexing creates the thread's queue if it has none; without it serveOne would find nothing to
  // serve there.
  queues()[window->thread];
  windows()[handle] = std::move(window);
  return handle;
}

void removeWindowLocked(HWND handle) {
  Window* window = findWindowLocked(handle);
  if (!window) return;
  // A copy, because each recursive call erases its child from the original vector.
  std::vector<HWND> children = window->children;
  for (HWND child : children) removeWindowLocked(child);
  if (Window* parent = findWindowLocked(window->parent)) {
    auto& siblings = parent->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (*it == handle) {
        siblings.erase(it);
        break;
      }
    }
  }
  for (auto& entry : queues()) {
    ThreadQueue& queue = entry.second;
    for (auto it = queue.sent.begin(); it != queue.sent.end();) {
      // Marked done but not ran: the sender wakes, and runOnWindowThread returns false. Its own
      // reference keeps the task alive after the erase.
      if ((*it)->target == handle) {
        (*it)->done = true;
        it = queue.sent.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = queue.posted.begin(); it != queue.posted.end();) {
      it = it->window == handle ? queue.posted.erase(it) : it + 1;
    }
  }
  // Frees the Window, so `window` must not be used from here on. The notification wakes cancelled
  // senders and a modal loop whose dialog has just gone.
  windows().erase(handle);
  windowChanged().notify_all();
}

// Copies what it needs under the lock and calls with the lock released, since a procedure may send
// messages or remove this very window.
LRESULT deliverMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowKind kind;
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    Window* window = findWindowLocked(handle);
    if (!window) return 0;
    kind = window->kind;
    proc = window->dialogProc;
  }
  if (kind != WindowKind::dialog) return controlMessage(handle, message, wParam, lParam);
  // A nonzero answer from the dialog procedure is the result; zero, or no procedure, leaves the
  // message to the default handling.
  INT_PTR handled = proc ? proc(handle, message, wParam, lParam) : 0;
  if (handled) return handled;
  return defaultDialogMessage(handle, message, wParam, lParam);
}

bool runOnWindowThread(HWND handle, const std::function<void()>& work) {
  std::unique_lock<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return false;
  if (window->thread == std::this_thread::get_id()) {
    lock.unlock();
    work();
    return true;
  }
  auto task = std::make_shared<SentTask>();
  task->target = handle;
  task->work = work;
  // `window` is not touched after this: the waiting below releases the lock, and the window may be
  // removed meanwhile.
  queues()[window->thread].sent.push_back(task);
  windowChanged().notify_all();
  while (!task->done) {
    // A dialog that this thread owns may be sent something meanwhile: serve it, as Windows
    // serves sent messages to a thread that waits inside SendMessage.
    if (!serveOne(lock)) windowChanged().wait(lock);
  }
  return task->ran;
}

// Never waits for new work; a thread without a queue returns at once.
void drainThreadQueue() {
  std::unique_lock<std::mutex> lock(windowLock());
  while (serveOne(lock)) {
  }
}

void runModalLoop(HWND dialog) {
  std::unique_lock<std::mutex> lock(windowLock());
  for (;;) {
    // Looked up again on every pass, because each branch below releases the lock and the dialog
    // may be gone afterwards.
    Window* window = findWindowLocked(dialog);
    if (!window || window->ended) return;
    // One item per pass, so a dialog that ends leaves the rest of the queue unserved. Timers get
    // their turn only when the queue is empty.
    if (serveOne(lock)) continue;
    HWND timerWindow = nullptr;
    UINT_PTR timerId = 0;
    std::chrono::steady_clock::time_point due;
    if (!manualTimers() &&
        earliestTimerLocked(std::this_thread::get_id(), timerWindow, timerId, due)) {
      if (due <= std::chrono::steady_clock::now()) {
        lock.unlock();
        fireTimer(timerWindow, timerId);
        lock.lock();
      } else {
        // Wakes at the due time or at any change before it. Either way the loop starts over, since
        // work may have arrived or another timer may now be the earliest.
        windowChanged().wait_until(lock, due);
      }
      continue;
    }
    // Nothing but a notification ends this wait, so code that sets `ended` or adds a timer must
    // notify windowChanged().
    windowChanged().wait(lock);
  }
}

LRESULT defaultWindowMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lock(windowLock());
      Window* window = findWindowLocked(handle);
      if (!window) return FALSE;
      window->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lock(windowLock());
      Window* window = findWindowLocked(handle);
      if (!window) return 0;
      // `wParam` is the buffer size including the terminator; the result leaves the terminator
      // out.
      return static_cast<LRESULT>(copyText(window->text, reinterpret_cast<LPSTR>(lParam), wParam));
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(windowLock());
      Window* window = findWindowLocked(handle);
      return window ? static_cast<LRESULT>(window->text.size()) : 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off: 0xF063 becomes 0xF060, which is SC_CLOSE.
      // Sending WM_CLOSE lets a dialog's own procedure see it first.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(handle, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      // DestroyWindow takes the lock itself, so it must not be held here. It refuses dialogs, so a
      // dialog's WM_CLOSE that gets this far removes nothing.
      DestroyWindow(handle);
      return 0;
    default:
      return 0;
  }
}

}  // namespace winsim

using namespace winsim;

// The calling thread becomes the window's owner thread. Position, size, instance and creation
// parameter are ignored, and no creation message is sent.
WINSIM_API HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                       DWORD style, int, int, int, int, HWND parent, void* menu,
                                       HINSTANCE, LPVOID) {
  auto window = std::make_unique<Window>();
  if (!className || !controlClass(className, window->kind, window->className)) {
    SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  // Held from the parent check through the insertion, so that the parent cannot vanish in between.
  std::lock_guard<std::mutex> lock(windowLock());
  if (parent && !findWindowLocked(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  window->text = windowName ? windowName : "";
  window->style = style;
  window->exStyle = exStyle;
  // The one `parent` argument means the parent for a WS_CHILD window and the owner for any other.
  // Likewise `menu` carries the control id only for a child.
  window->parent = (style & WS_CHILD) ? parent : nullptr;
  window->owner = (style & WS_CHILD) ? nullptr : parent;
  window->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<intptr_t>(menu)) : 0;
  window->thread = std::this_thread::get_id();
  return insertWindowLocked(std::move(window));
}

WINSIM_API BOOL WINAPI DestroyWindow(HWND handle) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Another thread's window, or a modal dialog (which ends through EndDialog), is refused.
  if (window->thread != std::this_thread::get_id() || window->kind == WindowKind::dialog) {
    SetLastError(5);  // ERROR_ACCESS_DENIED
    return FALSE;
  }
  removeWindowLocked(handle);
  return TRUE;
}

WINSIM_API BOOL WINAPI IsWindow(HWND handle) {
  std::lock_guard<std::mutex> lock(windowLock());
  return findWindowLocked(handle) != nullptr;
}

WINSIM_API BOOL WINAPI ShowWindow(HWND handle, int command) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return FALSE;
  BOOL wasVisible = (window->style & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    window->style &= ~static_cast<DWORD>(WS_VISIBLE);
  } else {
    window->style |= WS_VISIBLE;
  }
  return wasVisible;
}

// Returns whether the window was disabled before, not whether the call succeeded; an unknown
// handle also gives FALSE.
WINSIM_API BOOL WINAPI EnableWindow(HWND handle, BOOL enable) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return FALSE;
  BOOL wasDisabled = (window->style & WS_DISABLED) != 0;
  if (enable) {
    window->style &= ~static_cast<DWORD>(WS_DISABLED);
  } else {
    window->style |= WS_DISABLED;
  }
  return wasDisabled;
}

WINSIM_API BOOL WINAPI IsWindowEnabled(HWND handle) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  return window && !(window->style & WS_DISABLED);
}

// A null argument matches anything. Class names compare without case, titles exactly, and windows
// with a parent are skipped.
WINSIM_API HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  std::lock_guard<std::mutex> lock(windowLock());
  for (auto& entry : windows()) {
    const Window& w = *entry.second;
    if (w.parent) continue;
    if (className && strcasecmp(className, w.className.c_str()) != 0) continue;
    if (windowName && w.text != windowName) continue;
    return w.handle;
  }
  return nullptr;
}

WINSIM_API HWND WINAPI GetParent(HWND handle) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return nullptr;
  if (window->parent) return window->parent;
  // An owner is reported only for WS_POPUP windows; GetWindow with GW_OWNER reports it for any
  // style.
  return (window->style & WS_POPUP) ? window->owner : nullptr;
}

WINSIM_API HWND WINAPI GetWindow(HWND handle, UINT relation) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return nullptr;
  switch (relation) {
    case GW_CHILD:
      return window->children.empty() ? nullptr : window->children.front();
    case GW_OWNER:
      return window->owner;
    case GW_HWNDNEXT: {
      Window* parent = findWindowLocked(window->parent);
      if (!parent) return nullptr;
      // Among children A, B, C, asking for B returns C; the last one is never compared and gives
      // null. Writing `i + 1 <` avoids wrapping below zero for an empty list.
      for (size_t i = 0; i + 1 < parent->children.size(); ++i) {
        if (parent->children[i] == handle) return parent->children[i + 1];
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

WINSIM_API LONG WINAPI GetWindowLongA(HWND handle, int index) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG>(window->exStyle);
    case GWL_ID: return window->id;
    default: return 0;
  }
}

WINSIM_API int WINAPI GetClassNameA(HWND handle, LPSTR className, int size) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  // The size is checked while still signed: -1 cast to size_t would pass for a huge buffer.
  if (!window || size <= 0) return 0;
  return static_cast<int>(copyText(window->className, className, static_cast<size_t>(size)));
}

WINSIM_API LRESULT WINAPI SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  bool dialog;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    Window* window = findWindowLocked(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    dialog = window->kind == WindowKind::dialog;
  }
  if (!dialog) return deliverMessage(handle, message, wParam, lParam);
  // Stays 0 if the dialog is removed before its thread takes the task. Capturing by reference
  // works because runOnWindowThread returns only once the work has run or been cancelled.
  LRESULT result = 0;
  runOnWindowThread(handle, [&] { result = deliverMessage(handle, message, wParam, lParam); });
  return result;
}

WINSIM_API BOOL WINAPI PostMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* window = findWindowLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Queued even when the caller owns the window; it is delivered when that thread next serves its
  // queue.
  queues()[window->thread].posted.push_back(PostedMessage{handle, message, wParam, lParam});
  windowChanged().notify_all();
  return TRUE;
}

WINSIM_API LRESULT WINAPI DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  return defaultWindowMessage(handle, message, wParam, lParam);
}

WINSIM_API BOOL WINAPI SetWindowTextA(HWND handle, LPCSTR text) {
  if (!IsWindow(handle)) return FALSE;
  return SendMessageA(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

WINSIM_API int WINAPI GetWindowTextA(HWND handle, LPSTR text, int size) {
  if (!text || size <= 0) return 0;
  // Leaves an empty string if the window is gone or a dialog procedure answers without filling the
  // buffer.
  text[0] = '\0';
  return static_cast<int>(
      SendMessageA(handle, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

WINSIM_API int WINAPI GetWindowTextLengthA(HWND handle) {
  return static_cast<int>(SendMessageA(handle, WM_GETTEXTLENGTH, 0, 0));
}
