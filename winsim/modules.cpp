// Modules: LoadLibraryA, GetModuleHandleA, GetProcAddress, FreeLibrary and GetModuleFileNameA
// on dlopen handles. The set of handles handed out (guarded by moduleLock) lets a call on a
// handle that never came from here fail cleanly instead of crashing inside the loader.
#include <windows.h>

#include <winsim_test.h>

#include "paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <mutex>
#include <string.h>
#include <strings.h>
#include <string>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

std::mutex moduleLock;
// Handle -> how many LoadLibraryA calls FreeLibrary has not yet matched.
std::unordered_map<void*, int>& modules() {
  static auto* known = new std::unordered_map<void*, int>;
  return *known;
}

// Where /proc is not mounted (a minimal container), the name the program was started by,
// resolved while the working folder is still the one it was started in.
std::string startedAs() {
  const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  char resolved[PATH_MAX];
  return name && realpath(name, resolved) ? std::string(resolved) : std::string();
}
const std::string programAtStart = startedAs();

std::string executablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) return programAtStart;
  return std::string(path, static_cast<size_t>(length));
}

// What GetModuleFileNameA reports for the program (winsimSetProgramPath); empty: the real one.
std::string& programPathOverride() {
  static auto* path = new std::string;  // guarded by moduleLock
  return *path;
}

std::string programPath() {
  {
    std::lock_guard<std::mutex> lock(moduleLock);
    if (!programPathOverride().empty()) return programPathOverride();
  }
  return executablePath();
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isKnown(void* handle) {
  std::lock_guard<std::mutex> lock(moduleLock);
  return modules().count(handle) != 0;
}

// The full path of a loaded library whose file name (without folders) matches `name`,
// case-insensitively as on Windows; empty if none.
std::string loadedLibraryNamed(const std::string& name) {
  struct Search {
    const std::string* name;
    std::string found;
  } search{&name, std::string()};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const char* path = info->dlpi_name;
        if (!path || !*path) return 0;
        const char* slash = strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        if (strcasecmp(base, s->name->c_str()) == 0 || strcasecmp(path, s->name->c_str()) == 0) {
          s->found = path;
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

DWORD copyName(const std::string& path, LPSTR fileName, DWORD size) {
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    // As the reference platform does: `size` characters without a NUL, the buffer size as the
    // result (later Windows versions put a NUL in the last place instead).
    memcpy(fileName, path.data(), size);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  std::string path = winsim::nativePath(fileName);
  struct stat info;
  bool bare = path.find('/') == std::string::npos;
  if (bare) {
    // Windows looks in the program's folder first.
    std::string besideProgram = directoryOf(executablePath()) + path;
    if (stat(besideProgram.c_str(), &info) == 0) {
      path = besideProgram;
      bare = false;
    }
  } else if (path[0] != '/') {
    // The loader keeps the name as given; Windows reports a module's full path.
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder)) path = std::string(folder) + "/" + path;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    bool present = !bare && stat(path.c_str(), &info) == 0;
    SetLastError(present ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return NULL;
  }
  std::lock_guard<std::mutex> lock(moduleLock);
  ++modules()[handle];
  return static_cast<HMODULE>(handle);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  void* handle;
  if (!moduleName) {
    handle = dlopen(NULL, RTLD_NOW);
  } else {
    std::string path = winsim::nativePath(moduleName);
    std::string loaded = loadedLibraryNamed(path);
    handle = loaded.empty() ? NULL : dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // No reference is taken: the handle stays valid while the library is loaded, as on Windows.
    if (handle) dlclose(handle);
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
  }
  std::lock_guard<std::mutex> lock(moduleLock);
  modules().emplace(handle, 0);
  return static_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!isKnown(module)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
  }
  void* symbol = procName ? dlsym(module, procName) : NULL;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  {
    std::lock_guard<std::mutex> lock(moduleLock);
    auto known = modules().find(module);
    if (known == modules().end() || known->second == 0) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (--known->second == 0) modules().erase(known);
  }
  dlclose(module);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (!module) return copyName(programPath(), fileName, size);
  if (!isKnown(module)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  link_map* map = NULL;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // The program itself has an empty name in the loader's list.
  if (!map->l_name || !*map->l_name) return copyName(programPath(), fileName, size);
  return copyName(map->l_name, fileName, size);
}

void winsimSetProgramPath(const char* path) {
  std::lock_guard<std::mutex> lock(moduleLock);
  programPathOverride() = path ? path : "";
}
