// The control classes of the stand-in: buttons (push buttons, automatic check boxes and radio
// buttons with their groups, group boxes), static texts, drop-down lists and trackbars, with
// the messages the plug-ins and tests send them, and the notifications they send their dialog.
// Any thread: state under windowLock(), which is released before a notification is sent.
#include "window_manager.h"

#include <algorithm>
#include <string.h>
#include <strings.h>

namespace winsim {
namespace {

// Pairs a class name with the window kind that picks its message handler. controlClass() copies
// the name out as the canonical spelling, so a window keeps the table's spelling whatever case its
// creator used.
struct ClassName {
  const char* name;
  WindowKind kind;
};
const ClassName classNames[] = {
    {"Button", WindowKind::button},
    {"Static", WindowKind::staticText},
    {"ComboBox", WindowKind::comboBox},
    {TRACKBAR_CLASSA, WindowKind::trackbar},
};

// The type is a number in the low bits of the style, not a set of flags, so it must be masked out
// and compared for equality.
DWORD buttonType(const Window& w) { return w.style & BS_TYPEMASK; }

bool isRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// The highest check state a button type holds; -1 for buttons without one.
int maximumCheck(DWORD type) {
  // The result serves twice: as the upper limit for a stored check, and, when negative, as the
  // sign that the button has no check at all.
  switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      return BST_CHECKED;
    case BS_3STATE:
    case BS_AUTO3STATE:
      return BST_INDETERMINATE;
    default:
      return -1;
  }
}

// Needs windowLock() held. A state above the maximum is lowered to it, so BST_INDETERMINATE (2)
// sent to a two-state box is stored as 1. WPARAM is unsigned, so a negative state also ends at the
// maximum.
void setCheckLocked(Window& w, WPARAM state) {
  int maximum = maximumCheck(buttonType(w));
  if (maximum < 0) return;
  w.check = static_cast<int>(std::min<WPARAM>(state, static_cast<WPARAM>(maximum)));
  // As on the platform, a radio button is a tab stop exactly while it is checked.
  if (isRadio(buttonType(w))) {
    w.style = w.check ? (w.style | WS_TABSTOP) : (w.style & ~static_cast<DWORD>(WS_TABSTOP));
  }
}

// The other automatic radio buttons of the clicked one's group lose their check: the group
// runs from the nearest control with WS_GROUP at or before it to the next one with WS_GROUP,
// and, as the dialog manager walks it, holds only visible and enabled controls.
void clearRadioGroupLocked(const Window& clicked) {
  Window* parent = findWindowLocked(clicked.parent);
  if (!parent) return;
  const std::vector<HWND>& siblings = parent->children;
  auto at = std::find(siblings.begin(), siblings.end(), clicked.handle);
  if (at == siblings.end()) return;
  size_t index = static_cast<size_t>(at - siblings.begin());
  // Walks back to the control that starts the group, or to child 0 if none has WS_GROUP. With
  // WS_GROUP on children 2 and 6 and a click on child 4, first becomes 2 and the loop below visits
  // 2 to 5.
  size_t first = index;
  while (first > 0 && !(findWindowLocked(siblings[first])->style & WS_GROUP)) --first;
  for (size_t i = first; i < siblings.size(); ++i) {
    Window* w = findWindowLocked(siblings[i]);
    // The first control normally carries WS_GROUP itself, so only a later one ends the group. This
    // test comes before the kind test because a control of another kind, such as a static text,
    // can also start the next group.
    if (i > first && (w->style & WS_GROUP)) break;
    if (w == &clicked || w->kind != WindowKind::button) continue;
    if (buttonType(*w) != BS_AUTORADIOBUTTON) continue;
    if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) continue;
    setCheckLocked(*w, BST_UNCHECKED);
  }
}

// The caller's lock comes in by reference because some cases must release it before they call out.
// After the unlock another thread may destroy the window, so w must not be touched from there on;
// the other cases leave the release to the caller.
LRESULT buttonMessage(std::unique_lock<std::mutex>& lock, Window& w, UINT message, WPARAM wParam,
                      LPARAM lParam) {
  switch (message) {
    case BM_GETCHECK:
      return maximumCheck(buttonType(w)) < 0 ? BST_UNCHECKED : w.check;
    case BM_SETCHECK:
      setCheckLocked(w, wParam);
      return 0;
    case BM_CLICK: {
      DWORD type = buttonType(w);
      // A group box is a button by class only: a click on it changes nothing and sends no
      // notification.
      if (type == BS_GROUPBOX) return 0;
      if (type == BS_AUTOCHECKBOX) setCheckLocked(w, w.check ? BST_UNCHECKED : BST_CHECKED);
      // Steps through unchecked, checked and indeterminate and back: 0, 1, 2, 0.
      if (type == BS_AUTO3STATE) setCheckLocked(w, static_cast<WPARAM>((w.check + 1) % 3));
      // The non-automatic types change no check here; they only notify, and the dialog procedure
      // decides what to set.
      if (type == BS_AUTORADIOBUTTON) {
        setCheckLocked(w, BST_CHECKED);
        clearRadioGroupLocked(w);
      }
      // Copied while the lock is still held, for use after it is released.
      HWND parent = w.parent;
      HWND self = w.handle;
      WPARAM command = MAKELONG(w.id, BN_CLICKED);
      // The dialog procedure will usually call back into window functions that take this lock. It
      // is a plain mutex, so holding it across the send would deadlock.
      lock.unlock();
      if (parent) SendMessageA(parent, WM_COMMAND, command, reinterpret_cast<LPARAM>(self));
      return 0;
    }
    default: {
      HWND self = w.handle;
      lock.unlock();
      return defaultWindowMessage(self, message, wParam, lParam);
    }
  }
}

LRESULT comboMessage(std::unique_lock<std::mutex>& lock, Window& w, UINT message, WPARAM wParam,
                     LPARAM lParam) {
  // These three readings are made for each message, but they mean something only in the cases that
  // use them.
  const int count = static_cast<int>(w.items.size());
  const int index = static_cast<int>(wParam);
  const char* text = reinterpret_cast<const char*>(lParam);
  switch (message) {
    case CB_RESETCONTENT:
      w.items.clear();
      w.selection = -1;
      return CB_OKAY;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      if (!text) return CB_ERR;
      int at = count;
      // Index -1 appends, as does an index equal to count. An insertion by index ignores CBS_SORT;
      // only CB_ADDSTRING looks for the sorted place.
      if (message == CB_INSERTSTRING && index != -1) {
        if (index < 0 || index > count) return CB_ERR;
        at = index;
      } else if (message == CB_ADDSTRING && (w.style & CBS_SORT)) {
        // Stops at the first item greater than the text, ignoring case, so equal strings keep the
        // order in which they were added. Adding "beta" to "Alpha", "Gamma" gives 1.
        at = 0;
        while (at < count && strcasecmp(w.items[static_cast<size_t>(at)].c_str(), text) <= 0) ++at;
      }
      w.items.insert(w.items.begin() + at, text);
      // Keeps the same item selected after the shift: with selection 2, an insertion at 1 makes it
      // 3, while one at 3 leaves it. No selection (-1) is below any insertion index and stays.
      if (w.selection >= at) ++w.selection;
      return at;
    }
    case CB_GETCOUNT:
      return count;
    case CB_SETCURSEL:
      // An index outside the list (-1 included) clears the selection and reports CB_ERR.
      if (index < 0 || index >= count) {
        w.selection = -1;
        return CB_ERR;
      }
      w.selection = index;
      return index;
    case CB_GETCURSEL:
      return w.selection;
    case CB_GETLBTEXTLEN:
      if (index < 0 || index >= count) return CB_ERR;
      // The length excludes the terminator, so a buffer for CB_GETLBTEXT needs one byte more.
      return static_cast<LRESULT>(w.items[static_cast<size_t>(index)].size());
    case CB_GETLBTEXT: {
      if (index < 0 || index >= count || !lParam) return CB_ERR;
      const std::string& item = w.items[static_cast<size_t>(index)];
      // The message carries no buffer size: the caller must provide the length from
      // CB_GETLBTEXTLEN plus one byte for the terminator.
      memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    default: {
      HWND self = w.handle;
      lock.unlock();
      return defaultWindowMessage(self, message, wParam, lParam);
    }
  }
}

int clampToRange(const Window& w, long position) {
  if (position < w.rangeMin) return w.rangeMin;
  if (position > w.rangeMax) return w.rangeMax;
  return static_cast<int>(position);
}

// A page size of 0 or less means that none was set, and a fifth of the range is used, at least 1.
// A range of 0 to 100 gives 20; 0 to 4 gives 4 / 5 = 0 and so 1.
int pageSizeOf(const Window& w) {
  if (w.pageSize > 0) return w.pageSize;
  int fifth = (w.rangeMax - w.rangeMin) / 5;
  return fifth > 0 ? fifth : 1;
}

LRESULT trackbarMessage(std::unique_lock<std::mutex>& lock, Window& w, UINT message, WPARAM wParam,
                        LPARAM lParam) {
  // Declared before the switch because C++ does not let a jump to a later case label pass an
  // initialised variable.
  int previous = 0;
  switch (message) {
    case TBM_GETPOS:
      return w.position;
    case TBM_GETRANGEMIN:
      return w.rangeMin;
    case TBM_GETRANGEMAX:
      return w.rangeMax;
    case TBM_SETPOS:
      w.position = clampToRange(w, static_cast<long>(lParam));
      return 0;
    case TBM_SETRANGE:
      // The casts to short restore the sign of each 16-bit half: a low word of 0xFFF6 becomes -10
      // and not 65526.
      w.rangeMin = static_cast<short>(LOWORD(lParam));
      w.rangeMax = static_cast<short>(HIWORD(lParam));
      // Each change of range moves the position back inside it: position 80 becomes 50 when the
      // range shrinks to 0 to 50.
      w.position = clampToRange(w, w.position);
      return 0;
    case TBM_SETRANGEMIN:
      w.rangeMin = static_cast<int>(lParam);
      w.position = clampToRange(w, w.position);
      return 0;
    case TBM_SETRANGEMAX:
      w.rangeMax = static_cast<int>(lParam);
      w.position = clampToRange(w, w.position);
      return 0;
    case TBM_SETTICFREQ:
      w.ticFrequency = static_cast<int>(wParam);
      return 0;
    case TBM_SETPAGESIZE:
      // Read before the overwrite and through pageSizeOf(), so the sender gets the size that was
      // in effect, even if it was derived from the range.
      previous = pageSizeOf(w);
      w.pageSize = static_cast<int>(lParam);
      return previous;
    case TBM_GETPAGESIZE:
      return pageSizeOf(w);
    case TBM_SETLINESIZE:
      previous = w.lineSize;
      w.lineSize = static_cast<int>(lParam);
      return previous;
    case TBM_GETLINESIZE:
      return w.lineSize;
    default: {
      HWND self = w.handle;
      lock.unlock();
      return defaultWindowMessage(self, message, wParam, lParam);
    }
  }
}

}  // namespace

// On failure kind and canonical are left as they were.
bool controlClass(const std::string& className, WindowKind& kind, std::string& canonical) {
  for (const ClassName& c : classNames) {
    if (strcasecmp(c.name, className.c_str()) == 0) {
      kind = c.kind;
      canonical = c.name;
      return true;
    }
  }
  return false;
}

// Takes the lock once, for both the lookup and the handler, so the window cannot vanish between
// them. An unknown handle answers 0.
LRESULT controlMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(windowLock());
  Window* w = findWindowLocked(handle);
  if (!w) return 0;
  switch (w->kind) {
    case WindowKind::button:
      return buttonMessage(lock, *w, message, wParam, lParam);
    case WindowKind::comboBox:
      return comboMessage(lock, *w, message, wParam, lParam);
    case WindowKind::trackbar:
      return trackbarMessage(lock, *w, message, wParam, lParam);
    default:
      lock.unlock();
      return defaultWindowMessage(handle, message, wParam, lParam);
  }
}

// Plays a user's choice in the list. Unlike CB_SETCURSEL it notifies the parent, and it refuses an
// index outside the list instead of clearing the selection. Choosing the current entry again still
// notifies.
bool selectComboEntry(HWND handle, int index) {
  HWND parent;
  int id;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    Window* w = findWindowLocked(handle);
    if (!w || w->kind != WindowKind::comboBox) return false;
    if (index < 0 || index >= static_cast<int>(w->items.size())) return false;
    // Stored before the notification, so a handler that asks with CB_GETCURSEL gets the new entry.
    w->selection = index;
    parent = w->parent;
    id = w->id;
  }
  if (parent) {
    SendMessageA(parent, WM_COMMAND, MAKELONG(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(handle));
  }
  return true;
}

bool scrollTrackbar(HWND handle, int code, int position) {
  HWND parent;
  UINT message;
  int reported = 0;
  {
    std::lock_guard<std::mutex> lock(windowLock());
    Window* w = findWindowLocked(handle);
    if (!w || w->kind != WindowKind::trackbar) return false;
    // Computed in long, so that adding a large line or page size does not overflow int where long
    // is wider; the clamp below brings it back into range.
    long target = w->position;
    switch (code) {
      case TB_LINEUP: target -= w->lineSize; break;
      case TB_LINEDOWN: target += w->lineSize; break;
      case TB_PAGEUP: target -= pageSizeOf(*w); break;
      case TB_PAGEDOWN: target += pageSizeOf(*w); break;
      case TB_TOP: target = w->rangeMin; break;
      case TB_BOTTOM: target = w->rangeMax; break;
      case TB_THUMBTRACK:
      case TB_THUMBPOSITION: target = position; break;
      // The end of a movement leaves the position alone and only sends the notification.
      case TB_ENDTRACK: break;
      // An unknown code returns before the position is written or a message is sent.
      default: return false;
    }
    // A step past the end stops at the end: from 95 with a page of 20 and a maximum of 100 the
    // result is 100.
    w->position = clampToRange(*w, target);
    // Only the two thumb codes carry a position in the high word. For the others it is 0, and a
    // handler has to ask with TBM_GETPOS.
    if (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) reported = w->position;
    parent = w->parent;
    message = (w->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  }
  if (parent) {
    SendMessageA(parent, message, MAKELONG(code, reported), reinterpret_cast<LPARAM>(handle));
  }
  return true;
}

}  // namespace winsim

// The trackbar class exists without initialisation here; the calls stay for the host.
WINSIM_API void WINAPI InitCommonControls(void) {}
// The requested classes are not looked at; only a null pointer fails.
WINSIM_API BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
  return controls != nullptr;
}
