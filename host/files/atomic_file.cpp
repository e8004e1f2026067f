// Temporary file beside the target, flushed, renamed over it (see the header). POSIX calls on
// the native build (an unnamed O_TMPFILE where the file system and /proc have them, flock for
// the hold); on Windows CreateFileW(CREATE_NEW) without FILE_SHARE_DELETE, FlushFileBuffers and
// a rename through that same handle (SetFileInformationByHandle, where the system has it: not
// XP), since no other handle may delete or rename it while the run holds it. leftoversLock guards the lists of what is held
// and of what was put in place; the stop watchdog reads them from its own thread.
#include "atomic_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "file_names.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
typedef HANDLE Hold;
#define NO_HOLD INVALID_HANDLE_VALUE
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
typedef int Hold;
#define NO_HOLD (-1)
#endif

namespace fs = std::filesystem;

namespace {

const size_t maxStemBytes = 120;  // of the target's name in the temporary one: room under NAME_MAX
const char* const folderLockName = "plivox.lock";  // held in each private folder for its life
const unsigned nameAttempts = 100;

struct HeldTemp {
  std::string path;   // its name; on Linux "/proc/self/fd/N" while it has none
  Hold hold;          // open for the run's life: the file's lock
  bool unnamed;       // O_TMPFILE, not yet linked
};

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

bool listedTemp(const std::string& path, HeldTemp* found) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  for (const HeldTemp& temp : leftovers().temps)
    if (temp.path == path) {
      *found = temp;
      return true;
    }
  return false;
}

// Takes `path` off the list of temporary files; its hold, or NO_HOLD.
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

bool listedByThisRun(const std::string& path) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  for (const HeldTemp& temp : leftovers().temps)
    if (temp.path == path) return true;
  for (const HeldFolder& folder : leftovers().folders)
    if (folder.path == path) return true;
  return false;
}

// The start and end of a rename that puts a file in place; false once the run is sealed.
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

std::string randomLetters(void) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mutex randomLock;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard<std::mutex> hold(randomLock);
  std::string text;
  for (int i = 0; i < 6; ++i) text += letters[random() % (sizeof letters - 1)];
  return text;
}

// ".NAME.plivox-" in the target's folder; NAME cut short where it is long.
std::string tempPrefix(const std::string& finalPath) {
  fs::path target = filePath(finalPath);
  std::string stem = utf8Name(target.filename());
  if (stem.size() > maxStemBytes) {
    stem.resize(maxStemBytes);
    // Whole UTF-8 characters only.
    while (!stem.empty() && ((unsigned char)stem.back() & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && (unsigned char)stem.back() >= 0xC0) stem.pop_back();
  }
  fs::path folder = target.parent_path();
  std::string name = "." + stem + ".plivox-";
  return folder.empty() ? name : utf8Name(folder / filePath(name));
}

// "PREFIX" followed by the process id, "-" and six random letters: the id tells a person which
// run made it; whether that run has ended is told by its hold alone.
std::string candidateName(const std::string& prefix) {
#ifdef _WIN32
  unsigned long id = GetCurrentProcessId();
#else
  unsigned long id = (unsigned long)getpid();
#endif
  return prefix + std::to_string(id) + "-" + randomLetters();
}

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// The entries of `folder` ("" the current one) whose names start with `start`, none of this
// run's.
std::vector<std::string> namesStartingWith(const fs::path& folder, const std::string& start) {
  std::vector<std::string> found;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, code)) {
    std::string name = utf8Name(entry.path().filename());
    std::string path = folder.empty() ? name : utf8Name(folder / entry.path().filename());
    if (name.rfind(start, 0) == 0 && !listedByThisRun(path)) found.push_back(path);
  }
  return found;
}

#ifdef _WIN32
std::string windowsReason(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_WRITE_PROTECT:
      return "permission denied";
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_PATH_NOT_FOUND: case ERROR_FILE_NOT_FOUND: return "no such file or folder";
    default: return "error " + std::to_string(code);
  }
}

// A new file held by this run: writable through duplicates of the handle, and neither deleted
// nor renamed by anyone else while it is open (no FILE_SHARE_DELETE).
HANDLE createHeld(const std::string& path) {
  return CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// SetFileInformationByHandle, looked up at run time: Windows XP lacks it. There a held file is
// closed before it is deleted or renamed by name (the old way), which leaves another run a
// moment in which it could take the file for a leftover.
using SetInfoCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
SetInfoCall setInfoByHandle() {
  static const SetInfoCall call = reinterpret_cast<SetInfoCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetFileInformationByHandle")));
  return call;
}

// Marks a held file for deletion when its last handle closes; false where the system cannot
// (XP: the caller deletes it by name once it is closed).
bool deleteHeld(HANDLE file) {
  if (!setInfoByHandle()) return false;
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return setInfoByHandle()(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames a held file over `finalPath` through its handle (not on XP: see setInfoByHandle).
bool renameByHandle(HANDLE file, const std::string& finalPath, DWORD* code) {
  // The full name of the target, in a FILE_RENAME_INFO of its own size.
  std::wstring target = wideFromUtf8(finalPath);
  wchar_t full[32768];
  DWORD length = GetFullPathNameW(target.c_str(), 32768, full, nullptr);
  if (length > 0 && length < 32768) target.assign(full, length);
  std::vector<uint8_t> bytes(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  FILE_RENAME_INFO* info = (FILE_RENAME_INFO*)bytes.data();
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = (DWORD)(target.size() * sizeof(wchar_t));
  memcpy(info->FileName, target.c_str(), target.size() * sizeof(wchar_t));
  if (setInfoByHandle()(file, FileRenameInfo, info, (DWORD)bytes.size())) return true;
  *code = GetLastError();
  return false;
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

// Takes the lock of a file this run has just made as `path`: false when another run took it
// for a leftover first (it holds it, or has removed the name), so that the caller makes
// another. Where the file system has no locks the file is used unlocked.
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

// Whether "/proc/self/fd/N" reaches descriptors: without it (a container without /proc) an
// unnamed file could be neither reopened by name nor linked, so the named form is used.
bool procFdWorks(int fd) {
  struct stat byName, byFd;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return stat(self.c_str(), &byName) == 0 && fstat(fd, &byFd) == 0 &&
         byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// A new name for the temporary file, made exclusively (never through a link): by linking the
// held unnamed file there (fd >= 0), or by creating and holding it (*made gets its descriptor).
bool makeNamedTemp(const std::string& finalPath, int unnamed, std::string* named, int* made,
                   int* failure) {
  const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
  for (unsigned attempt = 0; attempt < nameAttempts; ++attempt) {
    std::string candidate = candidateName(tempPrefix(finalPath));
    if (unnamed >= 0) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        *named = candidate;
        return true;
      }
    } else {
      int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        if (holdNew(fd, candidate)) {
          *named = candidate;
          *made = fd;
          return true;
        }
        close(fd);  // another run took it for a leftover in the instant before the lock
        continue;
      }
    }
    if (errno != EEXIST) {
      *failure = errno;
      return false;
    }
  }
  *failure = EEXIST;
  return false;
}
#endif

// The leftovers of ended runs beside `finalPath`: temporary names that no live run holds.
void removeTempsOfEndedRuns(const std::string& finalPath) {
  fs::path prefix = filePath(tempPrefix(finalPath));
  for (const std::string& path : namesStartingWith(prefix.parent_path(), utf8Name(prefix.filename())))
    removeIfNotHeld(path, false);
}

void listTemp(const HeldTemp& temp) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  leftovers().temps.push_back(temp);
}

}  // namespace

std::string systemReason(int errorNumber) {
  std::string text = strerror(errorNumber);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
    text[0] = (char)(text[0] - 'A' + 'a');
  return text;
}

#ifdef _WIN32
bool createTempBeside(const std::string& finalPath, const std::string& typed,
                      std::string* tempPath, std::string* error) {
  removeTempsOfEndedRuns(finalPath);
  const std::string prefix = tempPrefix(finalPath);
  for (unsigned attempt = 0; attempt < nameAttempts; ++attempt) {
    std::string candidate = candidateName(prefix);
    HANDLE file = createHeld(candidate);
    if (file != INVALID_HANDLE_VALUE) {
      listTemp({candidate, file, false});
      *tempPath = candidate;
      return true;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return fail(error, "cannot write " + typed + ": " + windowsReason(code));
  }
  return fail(error, "cannot write " + typed + ": no free temporary name beside it");
}

FILE* openTempFile(const std::string& tempPath, const char* mode) {
  HeldTemp temp;
  HANDLE copy = nullptr;
  if (!listedTemp(tempPath, &temp) ||
      !DuplicateHandle(GetCurrentProcess(), temp.hold, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    errno = ENOENT;
    return nullptr;
  }
  int fd = _open_osfhandle((intptr_t)copy, _O_BINARY);
  if (fd < 0) {
    CloseHandle(copy);
    return nullptr;
  }
  FILE* file = _fdopen(fd, mode);
  if (!file) _close(fd);
  return file;
}

bool commitTemp(const std::string& tempPath, const std::string& finalPath,
                const std::string& typed, std::string* error) {
  HeldTemp temp;
  if (!listedTemp(tempPath, &temp)) return fail(error, "cannot write " + typed + ": its temporary file is gone");
  DWORD code = 0;
  bool renamed = false;
  if (!FlushFileBuffers(temp.hold)) {
    code = GetLastError();
  } else if (!beginRename(typed)) {
    code = ERROR_OPERATION_ABORTED;
  } else if (setInfoByHandle()) {
    renamed = renameByHandle(temp.hold, finalPath, &code);
    endRename(typed, renamed);
  } else {
    // XP: closed, then renamed by name.
    const std::wstring from = wideFromUtf8(tempPath);
    CloseHandle(unlistTemp(tempPath));
    renamed = MoveFileExW(from.c_str(), wideFromUtf8(finalPath).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!renamed) code = GetLastError();
    endRename(typed, renamed);
    if (renamed) return true;
    DeleteFileW(from.c_str());
    return fail(error, "cannot write " + typed + ": " + windowsReason(code));
  }
  if (!renamed) {
    removeTemp(tempPath);
    return fail(error, "cannot write " + typed + ": " + windowsReason(code));
  }
  CloseHandle(unlistTemp(tempPath));
  return true;
}

bool writeProtected(const std::string& path) {
  DWORD attributes = GetFileAttributesW(wideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool folderWritable(const std::string& folder) {
  std::string probe;
  std::string ignored;
  if (!createTempBeside(utf8Name(filePath(folder) / L"probe"), folder, &probe, &ignored))
    return false;
  removeTemp(probe);
  return true;
}

void removeTemp(const std::string& tempPath) {
  HANDLE file = unlistTemp(tempPath);
  if (file == INVALID_HANDLE_VALUE) return;
  const bool marked = deleteHeld(file);
  CloseHandle(file);
  if (!marked) DeleteFileW(wideFromUtf8(tempPath).c_str());
}

bool createPrivateFolder(const std::string& prefix, const std::string& purpose, std::string* folder,
                         std::string* error) {
  std::error_code code;
  fs::path temp = fs::temp_directory_path(code);
  if (code) return fail(error, "no temporary folder for " + purpose + ": " + code.message());
  const std::string cannot = "cannot create a temporary folder for " + purpose + " in " + utf8Name(temp);
  for (const std::string& path : namesStartingWith(temp, prefix)) removeIfNotHeld(path, true);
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
    std::lock_guard<std::mutex> hold(leftoversLock);
    leftovers().folders.push_back({*folder, lock});
    return true;
  }
  return fail(error, cannot);
}
#else
bool createTempBeside(const std::string& finalPath, const std::string& typed,
                      std::string* tempPath, std::string* error) {
  removeTempsOfEndedRuns(finalPath);
  fs::path folder = filePath(finalPath).parent_path();
  int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0 && procFdWorks(fd)) {
    flock(fd, LOCK_EX | LOCK_NB);  // unnamed: nobody else can reach it; held for its naming
    *tempPath = "/proc/self/fd/" + std::to_string(fd);
    listTemp({*tempPath, fd, true});
    return true;
  }
  if (fd >= 0) {
    close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return fail(error, "cannot write " + typed + ": " + systemReason(errno));
  }
  int failure = 0, made = -1;
  if (!makeNamedTemp(finalPath, -1, tempPath, &made, &failure))
    return fail(error, "cannot write " + typed + ": " + systemReason(failure));
  listTemp({*tempPath, made, false});
  return true;
}

FILE* openTempFile(const std::string& tempPath, const char* mode) { return openFile(tempPath, mode); }

bool commitTemp(const std::string& tempPath, const std::string& finalPath,
                const std::string& typed, std::string* error) {
  HeldTemp temp;
  if (!listedTemp(tempPath, &temp)) return fail(error, "cannot write " + typed + ": its temporary file is gone");
  struct stat existing;
  mode_t mode;
  if (stat(finalPath.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int failure = 0;
  if (fchmod(temp.hold, mode) != 0 || fsync(temp.hold) != 0) failure = errno;
  else if (!beginRename(typed)) failure = EINTR;  // the watchdog is ending the run
  if (failure != 0) {
    removeTemp(tempPath);
    return fail(error, "cannot write " + typed + ": " + systemReason(failure));
  }
  std::string named = temp.path;
  int ignored = -1;
  if (temp.unnamed && makeNamedTemp(finalPath, temp.hold, &named, &ignored, &failure)) {
    // The name is listed, so that a sudden end removes it.
    std::lock_guard<std::mutex> hold(leftoversLock);
    for (HeldTemp& listed : leftovers().temps)
      if (listed.path == tempPath) listed = {named, temp.hold, false};
  }
  bool renamed = failure == 0 && rename(named.c_str(), finalPath.c_str()) == 0;
  if (failure == 0 && !renamed) failure = errno;
  endRename(typed, renamed);
  if (!renamed) {
    removeTemp(named);  // still "/proc/self/fd/N" if it got no name
    return fail(error, "cannot write " + typed + ": " + systemReason(failure));
  }
  close(unlistTemp(named));
  // The folder is not flushed after the rename (as install, sort -o and rsync leave it): the
  // rename is atomic and the bytes were on disk before it, so a power cut leaves the old file
  // or the whole new one; a second flush would double the wait of every short render.
  return true;
}

// Large enough that the calls are few, small enough that the final flush finds little left.
const int64_t writebackStepBytes = 4 << 20;

void startWriteback(int fd, int64_t* startedBytes) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const int64_t end = (int64_t)info.st_size & ~(int64_t)4095;  // whole pages: the last one may grow
  if (end - *startedBytes < writebackStepBytes) return;
  sync_file_range(fd, *startedBytes, end - *startedBytes, SYNC_FILE_RANGE_WRITE);
  *startedBytes = end;
}

bool writeProtected(const std::string& path) {
  return access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0;
}

bool folderWritable(const std::string& folder) {
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

void removeTemp(const std::string& tempPath) {
  HeldTemp temp;
  if (!listedTemp(tempPath, &temp)) return;
  // An unnamed file goes with its last descriptor; a named one is unlinked while still held.
  if (!temp.unnamed) unlink(temp.path.c_str());
  close(unlistTemp(tempPath));
}

bool createPrivateFolder(const std::string& prefix, const std::string& purpose, std::string* folder,
                         std::string* error) {
  std::error_code code;
  fs::path temp = fs::temp_directory_path(code);
  if (code) return fail(error, "no temporary folder for " + purpose + ": " + code.message());
  const std::string cannot = "cannot create a temporary folder for " + purpose + " in " + utf8Name(temp);
  for (const std::string& path : namesStartingWith(temp, prefix)) removeIfNotHeld(path, true);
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
    std::lock_guard<std::mutex> hold(leftoversLock);
    leftovers().folders.push_back({pattern, lock});
    return true;
  }
  return fail(error, cannot + ": no free name");
}
#endif

bool writeWholeFile(const std::string& finalPath, const std::string& typed,
                    const std::string& bytes, std::string* error) {
  std::string temp;
  if (!createTempBeside(finalPath, typed, &temp, error)) return false;
  FILE* file = openTempFile(temp, "wb");
  bool written = file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int failure = written ? 0 : errno;
  if (file && fclose(file) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (!written) {
    removeTemp(temp);
    return fail(error, "cannot write " + typed + ": " + systemReason(failure ? failure : EIO));
  }
  return commitTemp(temp, finalPath, typed, error);
}

void removePrivateFolder(const std::string& folder) {
  Hold lock = NO_HOLD;
  {
    std::lock_guard<std::mutex> hold(leftoversLock);
    auto& folders = leftovers().folders;
    for (auto it = folders.begin(); it != folders.end(); ++it)
      if (it->path == folder) {
        lock = it->lock;
        folders.erase(it);
        break;
      }
  }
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
