// The test driver's actions on an open dialog (winsim_dialog.h): clicks, keys, the close box,
// list choices, trackbar moves and timer ticks, each done as the platform's own input would do
// it. Every action runs on the dialog's thread (marshalled there from a test's thread) and
// returns after the dialog has handled it and everything it posted meanwhile.
#include "window_manager.h"

#include <winsim_dialog.h>

namespace winsim {
namespace {

bool isOpenDialog(HWND dialog) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* d = findWindowLocked(dialog);
  return d && d->kind == WindowKind::dialog && d->running && !d->ended;
}

// A control of the dialog that a user could reach: of the kind asked, visible and enabled.
HWND reachableControl(HWND dialog, int id, WindowKind kind) {
  std::lock_guard<std::mutex> lock(windowLock());
  Window* d = findWindowLocked(dialog);
  if (!d) return nullptr;
  for (HWND child : d->children) {
    const Window* c = findWindowLocked(child);
    if (c->id != id) continue;
    if (c->kind != kind || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) return nullptr;
    return child;
  }
  return nullptr;
}

// Runs `action` on the dialog's thread, then drains what it posted there.
bool act(HWND dialog, const std::function<bool()>& action) {
  if (!isOpenDialog(dialog)) return false;
  bool done = false;
  bool ran = runOnWindowThread(dialog, [&] {
    done = action();
    drainThreadQueue();
  });
  return ran && done;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

WINSIM_API BOOL winsimClickButton(HWND dialog, int id) {
  return act(dialog, [&] {
    HWND button = reachableControl(dialog, id, WindowKind::button);
    if (!button) return false;
    SendMessageA(button, BM_CLICK, 0, 0);
    return true;
  });
}

WINSIM_API BOOL winsimPressEscape(HWND dialog) {
  return act(dialog, [&] {
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(cancel));
    return true;
  });
}

WINSIM_API BOOL winsimPressEnter(HWND dialog) {
  return act(dialog, [&] {
    LRESULT found = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    HWND button = HIWORD(found) == DC_HASDEFID ? GetDlgItem(dialog, LOWORD(found)) : nullptr;
    if (button && IsWindowEnabled(button)) {
      SendMessageA(dialog, WM_COMMAND, MAKELONG(LOWORD(found), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
    } else {
      SendMessageA(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }
    return true;
  });
}

WINSIM_API BOOL winsimPressCloseBox(HWND dialog) {
  return act(dialog, [&] {
    // The close box is there only with a system menu.
    if (!(GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU)) return false;
    SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  });
}

WINSIM_API BOOL winsimSelectComboEntry(HWND dialog, int id, int index) {
  return act(dialog, [&] {
    HWND combo = reachableControl(dialog, id, WindowKind::comboBox);
    return combo && selectComboEntry(combo, index);
  });
}

WINSIM_API BOOL winsimScrollTrackbar(HWND dialog, int id, int code, int position) {
  return act(dialog, [&] {
    HWND trackbar = reachableControl(dialog, id, WindowKind::trackbar);
    return trackbar && scrollTrackbar(trackbar, code, position);
  });
}

WINSIM_API BOOL winsimDragTrackbar(HWND dialog, int id, int position) {
  return act(dialog, [&] {
    HWND trackbar = reachableControl(dialog, id, WindowKind::trackbar);
    return trackbar && scrollTrackbar(trackbar, TB_THUMBTRACK, position) &&
           scrollTrackbar(trackbar, TB_THUMBPOSITION, position) &&
           scrollTrackbar(trackbar, TB_ENDTRACK, 0);
  });
}

WINSIM_API BOOL winsimFireTimer(HWND dialog, UINT_PTR id) {
  return act(dialog, [&] { return fireTimer(dialog, id); });
}
