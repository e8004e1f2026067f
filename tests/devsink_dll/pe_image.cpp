// Reading a loaded module's PE tables in the test process (see pe_image.h). Win32 test build
// only; runs on the test's thread; no lock.
#include "pe_image.h"

namespace {

// A module handle is the address where the loader mapped the image, so the headers are read in
// place; e_lfanew is the offset from there to the NT headers.
const IMAGE_NT_HEADERS* ntHeaders(HMODULE module) {
  const BYTE* base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int index) {
  return ntHeaders(module)->OptionalHeader.DataDirectory[index];
}

// An RVA counts from the image base as mapped, not from the start of the DLL file, so this works
// only on a loaded module.
template <typename T>
T* at(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

}  // namespace

std::vector<std::string> exportedNames(HMODULE module, DWORD* functionCount) {
  std::vector<std::string> names;
  *functionCount = 0;
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (dir.VirtualAddress == 0) return names;
  auto* exports = at<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  *functionCount = exports->NumberOfFunctions;
  auto* nameRvas = at<DWORD>(module, exports->AddressOfNames);
  // Functions exported by ordinal alone have no name here, so the list can be shorter than
  // *functionCount.
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.push_back(at<char>(module, nameRvas[i]));
  return names;
}

std::vector<std::string> importedDlls(HMODULE module) {
  std::vector<std::string> dlls;
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return dlls;
  // The descriptor array carries no count; an entry whose Name is 0 ends it.
  for (auto* desc = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); desc->Name; ++desc)
    dlls.push_back(at<char>(module, desc->Name));
  return dlls;
}

DWORD imageSize(HMODULE module) { return ntHeaders(module)->OptionalHeader.SizeOfImage; }

int patchImport(HMODULE module, void* original, void* replacement) {
  int patched = 0;
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return 0;
  for (auto* desc = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); desc->Name; ++desc) {
    // The loader has filled these slots with resolved addresses, so `original` is matched as a
    // function address; a zero slot ends each DLL's list.
    for (auto* slot = at<ULONG_PTR>(module, desc->FirstThunk); *slot; ++slot) {
      if (reinterpret_cast<void*>(*slot) != original) continue;
      DWORD oldProtect;
      // The table may be mapped read-only, where the store below would fault.
      VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtect);
      *slot = reinterpret_cast<ULONG_PTR>(replacement);
      // VirtualProtect fails without a place for the previous protection, so oldProtect serves as
      // both input and output.
      VirtualProtect(slot, sizeof *slot, oldProtect, &oldProtect);
      ++patched;
    }
  }
  return patched;
}
