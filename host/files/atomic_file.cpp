// Temporary file beside the target, flushed, renamed over it (see the header). POSIX calls on
// the native build (an unnamed O_TMPFILE where the file system has them); on Windows
// CreateFileW(CREATE_NEW), FlushFileBuffers and MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. leftoversLock guards the list of what a
// sudden end must remove, unnamedLock the unnamed files' descriptors; the stop watchdog reads
// the first from its own thread.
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
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const size_t maxStemBytes = 120;  // of the target's name in the temporary one: room under NAME_MAX

std::mutex leftoversLock;
std::vector<std::string>& tempFiles() {  // under leftoversLock
  static auto* list = new std::vector<std::string>;
  return *list;
}
std::vector<std::string>& folders() {  // under leftoversLock
  static auto* list = new std::vector<std::string>;
  return *list;
}

void unlist(std::vector<std::string>* list, const std::string& path) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  list->erase(std::remove(list->begin(), list->end(), path), list->end());
}

void list(std::vector<std::string>* list, const std::string& path) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  list->push_back(path);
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

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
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
#endif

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
  const std::string prefix = tempPrefix(finalPath);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, "%lu-%lu-%u", (unsigned long)GetCurrentProcessId(),
             (unsigned long)GetTickCount(), attempt);
    std::string candidate = prefix + suffix;
    HANDLE file = CreateFileW(wideFromUtf8(candidate).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      list(&tempFiles(), candidate);
      *tempPath = candidate;
      return true;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return fail(error, "cannot write " + typed + ": " + windowsReason(code));
  }
  return fail(error, "cannot write " + typed + ": no free temporary name beside it");
}

bool commitTemp(const std::string& tempPath, const std::string& finalPath,
                const std::string& typed, std::string* error) {
  std::wstring wideTemp = wideFromUtf8(tempPath);
  HANDLE file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
  DWORD code = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (flushed && MoveFileExW(wideTemp.c_str(), wideFromUtf8(finalPath).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    unlist(&tempFiles(), tempPath);
    return true;
  }
  if (flushed) code = GetLastError();
  removeTemp(tempPath);
  return fail(error, "cannot write " + typed + ": " + windowsReason(code));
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
#else
// On Linux the bytes go first to a file without a name (O_TMPFILE) in the target's folder,
// reached by "/proc/self/fd/N", so that even a kill -9 leaves nothing behind; it gets its
// temporary name only for the instant before the rename. Where the file system has no such
// files, a named temporary file is made at once.
std::mutex unnamedLock;
std::vector<std::pair<std::string, int>>& unnamedFiles() {  // under unnamedLock: path, fd
  static auto* list = new std::vector<std::pair<std::string, int>>;
  return *list;
}

// The descriptor behind a "/proc/self/fd/N" name of ours, taken off the list; -1 otherwise.
int takeUnnamed(const std::string& tempPath) {
  std::lock_guard<std::mutex> hold(unnamedLock);
  for (auto it = unnamedFiles().begin(); it != unnamedFiles().end(); ++it) {
    if (it->first != tempPath) continue;
    int fd = it->second;
    unnamedFiles().erase(it);
    return fd;
  }
  return -1;
}

// ".NAME.plivox-PID-" and six random letters: the process id lets a later run tell the
// leftover of a run that was killed outright.
std::string tempCandidate(const std::string& finalPath) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mutex randomLock;
  static std::mt19937 random{std::random_device{}()};
  std::string name = tempPrefix(finalPath) + std::to_string(getpid()) + "-";
  std::lock_guard<std::mutex> hold(randomLock);
  for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
  return name;
}

// A new name for the temporary file, made exclusively (never through a link): by linking the
// unnamed file there (fd >= 0) or by creating it.
bool makeNamedTemp(const std::string& finalPath, int fd, std::string* named, int* failure) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = tempCandidate(finalPath);
    bool made;
    if (fd >= 0) {
      made = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else {
      int file = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      made = file >= 0;
      if (made) close(file);
    }
    if (made) {
      *named = candidate;
      return true;
    }
    if (errno != EEXIST) {
      *failure = errno;
      return false;
    }
  }
  *failure = EEXIST;
  return false;
}

bool leftByEndedRun(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return false;
  char* end = nullptr;
  long pid = strtol(name.c_str() + prefix.size(), &end, 10);
  if (pid <= 0 || *end != '-' || pid == (long)getpid()) return false;
  return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

// Temporary files beside `finalPath` left by runs of plivox that were killed outright.
void removeTempsOfEndedRuns(const std::string& finalPath) {
  fs::path prefix = filePath(tempPrefix(finalPath));
  fs::path folder = prefix.parent_path().empty() ? fs::path(".") : prefix.parent_path();
  const std::string start = prefix.filename().string();
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder, code))
    if (leftByEndedRun(entry.path().filename().string(), start)) fs::remove(entry.path(), code);
}

bool createTempBeside(const std::string& finalPath, const std::string& typed,
                      std::string* tempPath, std::string* error) {
  removeTempsOfEndedRuns(finalPath);
  fs::path folder = filePath(finalPath).parent_path();
  int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    *tempPath = "/proc/self/fd/" + std::to_string(fd);
    std::lock_guard<std::mutex> hold(unnamedLock);
    unnamedFiles().push_back({*tempPath, fd});
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return fail(error, "cannot write " + typed + ": " + systemReason(errno));
  int failure = 0;
  if (!makeNamedTemp(finalPath, -1, tempPath, &failure))
    return fail(error, "cannot write " + typed + ": " + systemReason(failure));
  list(&tempFiles(), *tempPath);
  return true;
}

bool commitTemp(const std::string& tempPath, const std::string& finalPath,
                const std::string& typed, std::string* error) {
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
  int unnamed = takeUnnamed(tempPath);
  int fd = unnamed >= 0 ? unnamed : open(tempPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 || fchmod(fd, mode) != 0 || fsync(fd) != 0) failure = errno;
  std::string named = tempPath;
  if (failure == 0 && unnamed >= 0) {
    if (makeNamedTemp(finalPath, unnamed, &named, &failure)) list(&tempFiles(), named);
  }
  if (fd >= 0) close(fd);
  if (failure == 0 && rename(named.c_str(), finalPath.c_str()) != 0) failure = errno;
  if (failure != 0) {
    if (named.rfind("/proc/self/fd/", 0) != 0) removeTemp(named);
    return fail(error, "cannot write " + typed + ": " + systemReason(failure));
  }
  unlist(&tempFiles(), named);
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
#endif

bool writeWholeFile(const std::string& finalPath, const std::string& typed,
                    const std::string& bytes, std::string* error) {
  std::string temp;
  if (!createTempBeside(finalPath, typed, &temp, error)) return false;
  FILE* file = openFile(temp, "wb");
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

void removeTemp(const std::string& tempPath) {
#ifndef _WIN32
  int unnamed = takeUnnamed(tempPath);
  if (unnamed >= 0) {
    close(unnamed);  // the file had no name: it goes with its last descriptor
    return;
  }
#endif
  std::error_code code;
  fs::remove(filePath(tempPath), code);
  unlist(&tempFiles(), tempPath);
}

void listFolderLeftover(const std::string& folder) { list(&folders(), folder); }

void removeFolderLeftover(const std::string& folder) {
  std::error_code code;
  fs::remove_all(filePath(folder), code);
  unlist(&folders(), folder);
}

void removeLeftovers(void) {
  std::lock_guard<std::mutex> hold(leftoversLock);
  std::error_code code;
  for (const std::string& path : tempFiles()) fs::remove(filePath(path), code);
  for (const std::string& path : folders()) fs::remove_all(filePath(path), code);
  tempFiles().clear();
  folders().clear();
}
