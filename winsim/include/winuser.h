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
