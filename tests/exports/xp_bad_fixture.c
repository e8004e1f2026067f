/* A DLL that imports what Windows XP lacks, for the import check to refuse: GetTickCount64,
 * the import that the POSIX-thread runtime used to bring into the plug-ins. */
#define _WIN32_WINNT 0x0600
#include <windows.h>

__declspec(dllexport) unsigned long long xpBadFixtureTicks(void) { return GetTickCount64(); }
