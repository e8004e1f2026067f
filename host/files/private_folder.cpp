// mkdtemp (mode 0700) on the native build, CreateDirectoryW in TEMP on Windows; each with a lock
// file inside, made exclusively and held for the folder's life (leftovers.h).
#include "private_folder.h"

#include <errno.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"
#include "leftovers_registry.h"
#include "system_reason.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// The temporary folder, where the private folders of ended runs with `prefix` are removed
// first; *cannot gets the start of the message of a failure to make one there.
bool clearTempFolder(const std::string& prefix, const std::string& purpose, fs::path* temp,
                     std::string* cannot, std::string* error) {
  std::error_code code;
  *temp = fs::temp_directory_path(code);
  if (code) return fail(error, "no temporary folder for " + purpose + ": " + code.message());
  *cannot = "cannot create a temporary folder for " + purpose + " in " + utf8Name(*temp);
  for (const std::string& path : namesStartingWith(*temp, prefix)) removeIfNotHeld(path, true);
  return true;
}

}  // namespace

#ifdef _WIN32
bool createPrivateFolder(const std::string& prefix, const std::string& purpose, std::string* folder,
                         std::string* error) {
  fs::path temp;
  std::string cannot;
  if (!clearTempFolder(prefix, purpose, &temp, &cannot, error)) return false;
  for (unsigned attempt = 0; attempt < nameAttempts; ++attempt) {
    fs::path candidate = temp / filePath(candidateName(prefix));
    if (!CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return fail(error, cannot + ": " + windowsReason(GetLastError()));
    }
    // Another run may have removed the empty folder in the instant before the lock file.
    HANDLE lock = CreateFileW((candidate / filePath(folderLockName)).wstring().c_str(),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) continue;
    *folder = utf8Name(candidate);
    listFolder(*folder, lock);
    return true;
  }
  return fail(error, cannot);
}
#else
bool createPrivateFolder(const std::string& prefix, const std::string& purpose, std::string* folder,
                         std::string* error) {
  fs::path temp;
  std::string cannot;
  if (!clearTempFolder(prefix, purpose, &temp, &cannot, error)) return false;
  for (unsigned attempt = 0; attempt < nameAttempts; ++attempt) {
    std::string pattern = (temp / (prefix + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(&pattern[0]))
      return fail(error, cannot + ": " + systemReason(errno));
    const std::string lockPath = pattern + "/" + folderLockName;
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 && errno != ENOENT)
      return fail(error, cannot + ": " + systemReason(errno));
    // ENOENT or a lock taken first: another run took the new folder for a leftover.
    if (lock < 0) continue;
    if (!holdNew(lock, lockPath)) {
      close(lock);
      continue;
    }
    *folder = pattern;
    listFolder(pattern, lock);
    return true;
  }
  return fail(error, cannot + ": no free name");
}
#endif

void removePrivateFolder(const std::string& folder) {
  const Hold lock = unlistFolder(folder);
  std::error_code code;
#ifdef _WIN32
  // Windows removes no file that a handle holds without FILE_SHARE_DELETE: the lock goes first.
  if (lock != NO_HOLD) CloseHandle(lock);
  fs::remove_all(filePath(folder), code);
#else
  fs::remove_all(filePath(folder), code);  // held until its lock file is gone
  if (lock != NO_HOLD) close(lock);
#endif
}
