// The lists of what the run holds and has put in place (leftovers_registry.h), the removal of
// another run's files once nobody holds them, and the stop's last clean-up (leftovers.h). POSIX:
// flock on the file itself, or on the lock file of a folder. Windows: a handle without
// FILE_SHARE_DELETE, which makes DeleteFileW fail while it is open, and deletion through that
// handle (SetFileInformationByHandle, where the system has it: not XP).
#include "leftovers.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <system_error>

#include "file_names.h"
#include "leftovers_registry.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

struct HeldFolder {
  std::string path;
  Hold lock;  // the lock file inside it
};

// Everything below is under leftoversLock.
std::mutex leftoversLock;
struct Leftovers {
  std::vector<HeldTemp> temps;
  std::vector<HeldFolder> folders;
  std::vector<std::string> written;       // typed names put in place by this run
  std::vector<std::string> beingWritten;  // typed names whose rename has not yet returned
  bool sealed = false;                    // the watchdog is ending the run: no more renames
};
Leftovers& leftovers() {
  static auto* state = new Leftovers;  // never destroyed: the watchdog may use it at exit
  return *state;
}

bool listedByThisRun(const std::string& path) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  for (const HeldTemp& temp : leftovers().temps)
    if (temp.path == path) return true;
  for (const HeldFolder& folder : leftovers().folders)
    if (folder.path == path) return true;
  return false;
}

std::string randomLetters(void) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mutex randomLock;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard<std::mutex> hold(randomLock);
  std::string text;
  for (int i = 0; i < 6; ++i) text += letters[random() % (sizeof letters - 1)];
  return text;
}

#ifndef _WIN32
// Takes the exclusive lock of a file nobody holds, when `path` still names that file: its
// descriptor, else -1 (held by a live run, not ours to open, or not a regular file). A file
// system without locks gives -1 too: nothing there is ever taken for a leftover.
int lockIfNotHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held, named;
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif

}  // namespace

void listTemp(const HeldTemp& temp) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  leftovers().temps.push_back(temp);
}

bool listedTemp(const std::string& path, HeldTemp* found) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  for (const HeldTemp& temp : leftovers().temps)
    if (temp.path == path) {
      *found = temp;
      return true;
    }
  return false;
}

void relistTemp(const std::string& oldPath, const HeldTemp& temp) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  for (HeldTemp& listed : leftovers().temps)
    if (listed.path == oldPath) listed = temp;
}

Hold unlistTemp(const std::string& path) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  auto& temps = leftovers().temps;
  for (auto it = temps.begin(); it != temps.end(); ++it)
    if (it->path == path) {
      Hold held = it->hold;
      temps.erase(it);
      return held;
    }
  return NO_HOLD;
}

void listFolder(const std::string& path, Hold lock) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  leftovers().folders.push_back({path, lock});
}

Hold unlistFolder(const std::string& path) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  auto& folders = leftovers().folders;
  for (auto it = folders.begin(); it != folders.end(); ++it)
    if (it->path == path) {
      Hold lock = it->lock;
      folders.erase(it);
      return lock;
    }
  return NO_HOLD;
}

bool beginRename(const std::string& typed) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  if (leftovers().sealed) return false;
  leftovers().beingWritten.push_back(typed);
  return true;
}

void endRename(const std::string& typed, bool renamed) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  auto& being = leftovers().beingWritten;
  auto at = std::find(being.begin(), being.end(), typed);
  if (at != being.end()) being.erase(at);
  if (renamed) leftovers().written.push_back(typed);
}

// The id tells a person which run made it; whether that run has ended is told by its hold alone.
std::string candidateName(const std::string& prefix) {
#ifdef _WIN32
  unsigned long id = GetCurrentProcessId();
#else
  unsigned long id = (unsigned long)getpid();
#endif
  return prefix + std::to_string(id) + "-" + randomLetters();
}

// Natively the names are read straight from readdir: a shared temporary folder holds hundreds
// of other programs' entries, and a path object for each of them cost more than the read.
std::vector<std::string> namesStartingWith(const fs::path& folder, const std::string& start) {
  std::vector<std::string> found;
#ifdef _WIN32
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, code)) {
    const fs::path leaf = entry.path().filename();
    const std::string name = utf8Name(leaf);
    if (name.rfind(start, 0) != 0) continue;
    std::string path = folder.empty() ? name : utf8Name(folder / leaf);
    if (!listedByThisRun(path)) found.push_back(path);
  }
#else
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return found;
  while (const struct dirent* entry = readdir(listing)) {
    if (strncmp(entry->d_name, start.c_str(), start.size()) != 0) continue;
    std::string path = folder.empty() ? entry->d_name : (folder / entry->d_name).string();
    if (!listedByThisRun(path)) found.push_back(path);
  }
  closedir(listing);
#endif
  return found;
}

#ifdef _WIN32
SetInfoCall setInfoByHandle() {
  static const SetInfoCall call = reinterpret_cast<SetInfoCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetFileInformationByHandle")));
  return call;
}

bool deleteHeld(HANDLE file) {
  if (!setInfoByHandle()) return false;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return setInfoByHandle()(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes a temporary file or private folder of another run, which works only once no live run
// holds it: DeleteFileW fails on a file that a handle without FILE_SHARE_DELETE holds, and a
// folder's lock file is opened for deletion, sharing nothing, before the rest goes.
void removeIfNotHeld(const std::string& path, bool folder) {
  std::wstring wide = wideFromUtf8(path);
  if (!folder) {
    DeleteFileW(wide.c_str());
    return;
  }
  HANDLE lock = CreateFileW((wide + L"\\" + wideFromUtf8(folderLockName)).c_str(), DELETE, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    // A folder without its lock file is empty (made just now, or by a run killed then), and
    // RemoveDirectoryW removes only an empty one.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) RemoveDirectoryW(wide.c_str());
    return;
  }
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(filePath(path), code))
    if (entry.path().filename() != filePath(folderLockName)) fs::remove_all(entry.path(), code);
  const bool marked = deleteHeld(lock);
  CloseHandle(lock);
  if (!marked) DeleteFileW((wide + L"\\" + wideFromUtf8(folderLockName)).c_str());
  RemoveDirectoryW(wide.c_str());
}
#else
bool holdNew(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void removeIfNotHeld(const std::string& path, bool folder) {
  if (!folder) {
    int fd = lockIfNotHeld(path);
    if (fd < 0) return;
    unlink(path.c_str());
    close(fd);
    return;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const std::string lockPath = path + "/" + folderLockName;
  int fd = lockIfNotHeld(lockPath);
  if (fd < 0) {
    // A folder without its lock file is empty (made just now, or by a run killed then), and
    // rmdir removes only an empty one.
    if (errno == ENOENT) rmdir(path.c_str());
    return;
  }
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(path, code))
    if (entry.path().filename() != folderLockName) fs::remove_all(entry.path(), code);
  unlink(lockPath.c_str());
  rmdir(path.c_str());
  close(fd);
}
#endif

void removeLeftovers(std::vector<std::string>* written, std::vector<std::string>* beingWritten) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  Leftovers& all = leftovers();
  all.sealed = true;
  std::error_code code;
  for (const HeldTemp& temp : all.temps) {
#ifdef _WIN32
    // Gone when the process ends and closes its handles; on XP left for the next run.
    deleteHeld(temp.hold);
#else
    if (!temp.unnamed) unlink(temp.path.c_str());
#endif
  }
  for (const HeldFolder& folder : all.folders) {
#ifdef _WIN32
    CloseHandle(folder.lock);
#endif
    fs::remove_all(filePath(folder.path), code);
  }
  all.temps.clear();
  all.folders.clear();
  *written = all.written;
  *beingWritten = all.beingWritten;
}
