/* A DLL that breaks the plug-in boundary on purpose, for the test of the boundary check:
 * a decorated stdcall name, a second export and an import from ADVAPI32. */
#include <windows.h>

__declspec(dllexport) int __stdcall plivoxGetOutModule(int a) {
  HKEY key;
  return RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key) + a;
}

__declspec(dllexport) int extraExport(void) { return 1; }
