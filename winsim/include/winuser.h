// winuser.h of winsim: the user32 subset (message boxes, formatted text, dialogs).
#pragma once
#include <windows.h>

// --- message boxes -----------------------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
WINSIM_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// --- formatted text: wsprintfA writes at most 1024 bytes, as on Windows ---------------------
WINSIM_API int wsprintfA(LPSTR out, LPCSTR format, ...);

// --- windows, messages and dialogs ----------------------------------------------------------
// Windows are what the plug-ins' dialogs and the host need: dialogs built from the .rc text that
// each module embeds (see winsim_dialog.h), their controls ("Button", "Static", "ComboBox",
// "msctls_trackbar32"), and plain top-level "STATIC" windows. A window belongs to the thread
// that created it; a message sent to a dialog from another thread runs on the dialog's thread,
// inside its modal loop, while the sender waits (as on Windows). Controls of the stand-in keep
// their state under one lock, so reading them from any thread is safe.
typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
typedef void(CALLBACK* TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD tickCount);

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_KEYDOWN 0x0100
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_USER 0x0400
#define SC_CLOSE 0xF060
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L

#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_CENTER 0x0800L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_CLICK 0x00F5
#define BN_CLICKED 0

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_NOPREFIX 0x00000080L
#define SS_SUNKEN 0x00001000L

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CBN_SELCHANGE 1

#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534B

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
#define GW_HWNDNEXT 2
#define GW_OWNER 4
#define GW_CHILD 5
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814

WINSIM_API HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName,
                                       DWORD style, int x, int y, int width, int height,
                                       HWND parent, void* menu, HINSTANCE instance, LPVOID param);
WINSIM_API BOOL WINAPI DestroyWindow(HWND window);
WINSIM_API BOOL WINAPI IsWindow(HWND window);
WINSIM_API BOOL WINAPI ShowWindow(HWND window, int command);
WINSIM_API BOOL WINAPI EnableWindow(HWND window, BOOL enable);
WINSIM_API BOOL WINAPI IsWindowEnabled(HWND window);
WINSIM_API HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
WINSIM_API HWND WINAPI GetParent(HWND window);
WINSIM_API HWND WINAPI GetWindow(HWND window, UINT relation);
WINSIM_API LONG WINAPI GetWindowLongA(HWND window, int index);
WINSIM_API int WINAPI GetClassNameA(HWND window, LPSTR className, int size);
WINSIM_API BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
WINSIM_API int WINAPI GetWindowTextA(HWND window, LPSTR text, int size);
WINSIM_API int WINAPI GetWindowTextLengthA(HWND window);
WINSIM_API LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINSIM_API BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINSIM_API LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINSIM_API UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
WINSIM_API BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Dialogs: DialogBoxParamA finds the template in the module's embedded .rc text (a null
// instance names the program itself) and returns EndDialog's result, or -1 when the dialog
// cannot be made (a missing template; a script that the stand-in cannot read, said on stderr).
WINSIM_API INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                          DLGPROC dialogProc, LPARAM initParam);
WINSIM_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
WINSIM_API HWND WINAPI GetDlgItem(HWND dialog, int id);
WINSIM_API int WINAPI GetDlgCtrlID(HWND control);
WINSIM_API LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam,
                                              LPARAM lParam);
WINSIM_API BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
WINSIM_API UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
WINSIM_API BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
WINSIM_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
WINSIM_API BOOL WINAPI CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
