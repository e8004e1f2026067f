// Reading a loaded module's PE tables in the test process: its exports, its imported DLLs,
// and patching one entry of its import address table (to learn the device handle that the
// plug-in opens). Win32 test build only; runs on the test's thread; no lock.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Names that `module` exports (by name), and how many functions it exports at all.
std::vector<std::string> exportedNames(HMODULE module, DWORD* functionCount);
// Names of the DLLs that `module` imports from, as written in its import table.
std::vector<std::string> importedDlls(HMODULE module);
// The module's image size, to tell whether an address lies inside it.
DWORD imageSize(HMODULE module);
// Replaces every entry of `module`'s import address table that holds `original` by
// `replacement`. Returns how many entries were replaced.
int patchImport(HMODULE module, void* original, void* replacement);
