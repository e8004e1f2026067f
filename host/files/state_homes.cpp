// The layout and the homes of state_homes.h. The layout is read once, from the program's own
// file name, before the output plug-in's home changes what the stand-in reports for it.
// Runs on the host's one thread.
#include "state_homes.h"

#include <errno.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"
#include "leveller_choices.h"
#include "system_reason.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winsim_profile.h>
#endif

namespace {

#ifdef _WIN32
const char* const pluginSuffix = ".dll";
#else
const char* const pluginSuffix = ".so";
#endif

struct HostLayout {
  std::string pluginFolder;  // with its trailing separator
  bool installed = false;
};

// The lambda runs on the first call and later calls get the same object, so the answer cannot
// change within a run. placeOutputSettings relies on this: it asks for the layout before it
// changes the program path.
const HostLayout& hostLayout() {
  static const HostLayout layout = [] {
    HostLayout found;
#ifdef _WIN32
    wchar_t self[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when the path was cut, so only a shorter length
    // is a whole path; a cut one counts as no folder.
    std::string folder = length < MAX_PATH ? utf8FromWide(self) : std::string();
#else
    char self[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self, length < sizeof self ? length : 0);
#endif
    size_t slash = folder.find_last_of("/\\");
    // Keeps the separator: /opt/p/plivox becomes /opt/p/. With no separator the folder is empty
    // and plug-in names stay relative.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    found.pluginFolder = folder;
#ifdef PLIVOX_PLUGIN_DIR
    std::error_code code;
    const std::string prefixFolder = folder + PLIVOX_PLUGIN_DIR "/";
    const std::string leveller = std::string("bandride") + pluginSuffix;
    // A leveller beside the executable wins over the one in the prefix. The overloads with an
    // error code return false on an error instead of throwing.
    found.installed = !std::filesystem::exists(filePath(folder + leveller), code) &&
                      std::filesystem::exists(filePath(prefixFolder + leveller), code);
    if (found.installed) found.pluginFolder = prefixFolder;
#endif
    return found;
  }();
  return layout;
}

#ifndef _WIN32
// $variable when it is absolute, else `fallback` under the home folder; false with the reason.
bool baseFolder(const char* variable, const char* fallback, std::string* folder,
                std::string* problem) {
  const char* value = getenv(variable);
  // An empty variable counts as unset and takes the default; a relative one is refused without
  // trying the default.
  if (value && *value) {
    if (value[0] != '/') {
      *problem = std::string(variable) + " (" + value +
                 ") is not an absolute path, so it is not used (XDG base directories)";
      return false;
    }
    *folder = value;
    return true;
  }
  const char* home = getenv("HOME");
  // Without an absolute HOME the user database decides. pw_dir points into storage that getpwuid
  // owns, so it is copied into *folder before another lookup could overwrite it.
  if (!home || home[0] != '/') {
    const passwd* user = getpwuid(getuid());
    home = user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : nullptr;
  }
  if (!home) {
    *problem = std::string("no home folder for ") + fallback + ": HOME is not set";
    return false;
  }
  *folder = (filePath(home) / fallback).string();
  return true;
}

// Makes `folder` and the folders above it that are missing, each 0700.
bool makeFolders(const std::string& folder, std::string* problem) {
  std::string made;
  size_t at = 0;
  while (at != std::string::npos) {
    // Starting at at + 1 skips the leading slash. /a/b gives /a, then /a/b: the last find returns
    // npos, substr takes the whole path and the loop ends after it.
    at = folder.find('/', at + 1);
    made = folder.substr(0, at);
    if (mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    *problem = "cannot create " + made + ": " + systemReason(errno);
    return false;
  }
  struct stat info;
  // EEXIST above also comes from a plain file of that name, so the end result is checked; stat
  // follows a link to a folder.
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *problem = "cannot create " + folder + ": " + systemReason(ENOTDIR);
    return false;
  }
  return true;
}
#endif

}  // namespace

std::string pluginBesideHost(const char* name) {
  return hostLayout().pluginFolder + name + pluginSuffix;
}

bool levellerStateFile(const std::string& library, std::string* path, std::string* problem) {
#ifndef _WIN32
  if (hostLayout().installed) {
    std::string folder;
    if (!baseFolder("XDG_STATE_HOME", ".local/state", &folder, problem)) return false;
    folder = (filePath(folder) / "plivox").string();
    if (!makeFolders(folder, problem)) return false;
    *path = folder + "/" + levellerIniFileName;
    return true;
  }
#else
  (void)problem;
#endif
  std::error_code code;
  *path = utf8Name(std::filesystem::absolute(filePath(library), code).parent_path().make_preferred() /
                   levellerIniFileName);
  return true;
}

bool placeOutputSettings(std::string* problem) {
#ifndef _WIN32
  if (!hostLayout().installed) return true;
  std::string folder;
  if (!baseFolder("XDG_CONFIG_HOME", ".config", &folder, problem)) return false;
  // The last part stands for the program's file name, not for a folder; no folder is made here.
  winsimSetProgramPath((filePath(folder) / "plivox" / "plivox").c_str());
#else
  (void)problem;
#endif
  return true;
}
