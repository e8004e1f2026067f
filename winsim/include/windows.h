// windows.h of winsim, the stand-in of the Win32 subset that the plug-ins and the host use,
// for the native build only. Everything that the programs may call from kernel32 is declared
// here (user32 in winuser.h, winmm in mmsystem.h, common controls in commctrl.h), so that the
// surface is visible at a glance. Semantics follow the real platform; the conformance suite in
// tests/ runs the same cases against both. Test-only controls are in winsim_test.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WINSIM_API extern "C" __attribute__((visibility("default")))
#else
#define WINSIM_API extern __attribute__((visibility("default")))
#endif

// Calling conventions mean nothing on this platform; the plug-ins still spell them out.
#define WINAPI
#define CALLBACK
#define APIENTRY
#define CDECL

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void VOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef size_t SIZE_T;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

typedef void* HANDLE;
typedef HANDLE HGLOBAL;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef intptr_t (*FARPROC)(void);
typedef void* LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEINTRESOURCEA(i) ((LPSTR)((uintptr_t)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

// --- errors ---------------------------------------------------------------------------
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_BAD_EXE_FORMAT 193
WINSIM_API DWORD WINAPI GetLastError(void);
WINSIM_API void WINAPI SetLastError(DWORD error);

// --- global memory --------------------------------------------------------------------
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
WINSIM_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
WINSIM_API HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

// --- kernel objects: events, semaphores, threads, waits --------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7fffffff
#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259

// Only unnamed objects: a name makes the create call fail with ERROR_INVALID_PARAMETER.
// CREATE_SUSPENDED is refused the same way (there is no ResumeThread here).

WINSIM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                      BOOL initialState, LPCSTR name);
WINSIM_API BOOL WINAPI SetEvent(HANDLE event);
WINSIM_API BOOL WINAPI ResetEvent(HANDLE event);
WINSIM_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                                          LONG maximumCount, LPCSTR name);
WINSIM_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
WINSIM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
WINSIM_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                               DWORD milliseconds);
WINSIM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                      LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                      DWORD creationFlags, LPDWORD threadId);
WINSIM_API HANDLE WINAPI GetCurrentThread(void);
WINSIM_API DWORD WINAPI GetCurrentThreadId(void);
WINSIM_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
WINSIM_API int WINAPI GetThreadPriority(HANDLE thread);
WINSIM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
WINSIM_API BOOL WINAPI CloseHandle(HANDLE handle);

// --- critical sections (recursive, as on Windows) ---------------------------------------
typedef struct CRITICAL_SECTION {
  void* impl;  // owned by the stand-in between Initialize and Delete
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
WINSIM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
WINSIM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
WINSIM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
WINSIM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// --- time and arithmetic ----------------------------------------------------------------
WINSIM_API void WINAPI Sleep(DWORD milliseconds);
WINSIM_API DWORD WINAPI GetTickCount(void);
WINSIM_API int WINAPI MulDiv(int number, int numerator, int denominator);

// --- modules ----------------------------------------------------------------------------
// A module handle is the dlopen handle of the library (GetModuleHandleA(NULL): the program's).
// File names are the platform's own, '/'-separated; every call here that takes a file name
// (and the profile calls below) also accepts '\\' as a separator.
WINSIM_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
WINSIM_API HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
WINSIM_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
WINSIM_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
WINSIM_API BOOL WINAPI FreeLibrary(HMODULE module);

// --- profile (INI) files, in the real platform's text layout -----------------------------
// A file name without a folder is taken in the current folder (Windows would use its own).
WINSIM_API BOOL WINAPI GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data,
                                                UINT size, LPCSTR fileName);
WINSIM_API BOOL WINAPI WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data,
                                                  UINT size, LPCSTR fileName);
WINSIM_API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue,
                                             LPCSTR fileName);
WINSIM_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                                 LPSTR returned, DWORD size, LPCSTR fileName);
WINSIM_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                                  LPCSTR fileName);

// --- console (the host's Ctrl-C handling) -----------------------------------------------
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);
WINSIM_API BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// DLL entry notifications, for DllMain on both builds.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#include <winuser.h>
