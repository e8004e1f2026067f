/* xp_tick_count.c (win32, plivox.exe only): GetTickCount64 for Windows XP.
 *
 * plivox.exe needs std::thread, so it links the POSIX-thread runtime (winpthreads) of the
 * -posix MinGW compiler, and winpthreads calls KERNEL32!GetTickCount64, which XP lacks: an
 * import of it would keep plivox.exe from loading there. This file defines the import's
 * pointer itself, so that the linker takes no GetTickCount64 from kernel32's import library.
 * The first call looks the function up at run time and uses it where Windows has it (Vista
 * and later); on XP it widens GetTickCount's 32-bit count, which wraps every 49.7 days, with
 * a count of the wraps seen. Any thread may call it at any time: the pointer and the last
 * count are each one word read and written atomically. */
#include <windows.h>

typedef ULONGLONG(WINAPI *TickCount64Fn)(void);

/* The low 32 bits: the last GetTickCount seen; the high 32 bits: the wraps seen before it. */
static ULONGLONG lastTick64;

static ULONGLONG WINAPI tickCount64FromTickCount(void) {
  ULONGLONG seen = __atomic_load_n(&lastTick64, __ATOMIC_ACQUIRE);
  for (;;) {
    DWORD now = GetTickCount();
    ULONGLONG wraps = seen >> 32;
    if (now < (DWORD)seen) ++wraps;
    ULONGLONG next = (wraps << 32) | now;
    if (next == seen ||
        __atomic_compare_exchange_n(&lastTick64, &seen, next, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return next;
  }
}

static ULONGLONG WINAPI tickCount64First(void);

/* What the callers' "call [__imp__GetTickCount64@0]" goes through. */
TickCount64Fn tickCount64Import __asm__("__imp__GetTickCount64@0") = tickCount64First;

static ULONGLONG WINAPI tickCount64First(void) {
  TickCount64Fn found =
      (TickCount64Fn)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64");
  if (!found) found = tickCount64FromTickCount;
  __atomic_store_n(&tickCount64Import, found, __ATOMIC_RELEASE);
  return found();
}
