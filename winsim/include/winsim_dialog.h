// Test hooks of the stand-in's dialogs: what a user does to a dialog, done by a test.
// Native build only; the plug-ins never include this header.
//
// Two ways to drive a dialog, both deterministic:
//  - In its own loop: winsimDriveNextDialog(driver, context), then the call that opens the
//    dialog (config). The next dialog that any thread opens calls `driver` on its own thread,
//    inside its modal loop, right after WM_INITDIALOG. The driver acts through the calls below
//    and ends the dialog (a button, Esc, the close box); if it returns with the dialog still
//    open, the stand-in says so on stderr and ends the dialog with -1.
//  - From another thread: the test opens the dialog on a thread of its own, finds it with
//    winsimFindDialog, acts, and waits for it with winsimWaitDialogEnd.
// Every action below runs on the dialog's thread (marshalled there and waited for when called
// from another) and returns only when the dialog has handled it and every message that it
// posted on the way (the close box's IDCANCEL, for one). Reading state needs no hook: use the
// platform's calls (IsDlgButtonChecked, GetDlgItemTextA, SendDlgItemMessageA with CB_GETCURSEL,
// TBM_GETPOS, ...), which are safe from any thread here.
// Actions return FALSE, and do nothing, when the dialog or the control is not there, is
// disabled or is of the wrong kind.
#pragma once
#include <windows.h>
#include <commctrl.h>

typedef void (*WinsimDialogDriver)(HWND dialog, void* context);
WINSIM_API void winsimDriveNextDialog(WinsimDialogDriver driver, void* context);

// Timers: by default they fire in real time inside the modal loop. With manual timers on (and
// always for a dialog driven by winsimDriveNextDialog) they fire only by winsimFireTimer.
WINSIM_API void winsimSetManualTimers(BOOL manual);
// Sends the dialog WM_TIMER for its timer `id`; FALSE if that timer is not set.
WINSIM_API BOOL winsimFireTimer(HWND dialog, UINT_PTR id);
// The period of the dialog's timer `id` in *periodMs; FALSE if that timer is not set.
WINSIM_API BOOL winsimTimerPeriod(HWND dialog, UINT_PTR id, UINT* periodMs);

// The open dialog with this caption once it runs its modal loop, waiting up to timeoutMs of
// real time for it; NULL if there is none by then.
WINSIM_API HWND winsimFindDialog(LPCSTR caption, DWORD timeoutMs);
// Waits up to timeoutMs for the dialog to end; TRUE and EndDialog's result in *result if it did.
WINSIM_API BOOL winsimWaitDialogEnd(HWND dialog, DWORD timeoutMs, INT_PTR* result);

// A click on a button, check box or radio button (automatic ones move their check marks).
WINSIM_API BOOL winsimClickButton(HWND dialog, int id);
// The Esc key (IDCANCEL), the Enter key (the default push button's id, else IDOK) and the
// caption's close box (WM_SYSCOMMAND SC_CLOSE, which the dialog manager turns into IDCANCEL).
WINSIM_API BOOL winsimPressEscape(HWND dialog);
WINSIM_API BOOL winsimPressEnter(HWND dialog);
WINSIM_API BOOL winsimPressCloseBox(HWND dialog);
// Picks entry `index` of a drop-down list as the user does: selection, then CBN_SELCHANGE.
WINSIM_API BOOL winsimSelectComboEntry(HWND dialog, int id, int index);
// Moves a trackbar as the keyboard or mouse does: TB_LINEUP/DOWN and TB_PAGEUP/DOWN step from
// where it stands, TB_TOP/TB_BOTTOM go to an end, TB_THUMBTRACK/TB_THUMBPOSITION go to
// `position` (clamped to the range), TB_ENDTRACK moves nothing; then WM_HSCROLL with that code
// goes to the dialog. winsimDragTrackbar sends what a drag sends: TB_THUMBTRACK, then
// TB_THUMBPOSITION and TB_ENDTRACK.
WINSIM_API BOOL winsimScrollTrackbar(HWND dialog, int id, int code, int position);
WINSIM_API BOOL winsimDragTrackbar(HWND dialog, int id, int position);

// A control of the dialog as its template made it, in template order (index 0 first).
typedef struct WinsimControlInfo {
  char className[32];  // "Button", "Static", "ComboBox", "msctls_trackbar32"
  char text[256];      // the template's caption
  int id;              // as GetDlgCtrlID gives it (a DIALOG template's -1 is 65535)
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;  // dialog units
} WinsimControlInfo;
// The dialog's own template data, and control `index` of it (FALSE past the last control).
typedef struct WinsimDialogInfo {
  char caption[256];
  DWORD style;
  DWORD exStyle;
  char fontName[64];
  int fontPointSize;
  int x, y, cx, cy;  // dialog units
  int controlCount;
} WinsimDialogInfo;
WINSIM_API BOOL winsimDialogInfo(HWND dialog, WinsimDialogInfo* info);
WINSIM_API BOOL winsimControlInfo(HWND dialog, int index, WinsimControlInfo* info);

// Reads a resource script as DialogBoxParamA does, without showing anything: TRUE if every
// statement is understood; otherwise FALSE and the first problem ("line N: ...") in `error`.
WINSIM_API BOOL winsimCheckResourceScript(LPCSTR script, LPSTR error, int errorSize);
