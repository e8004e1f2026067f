// Temporary file beside the target, flushed, renamed over it (see the header). POSIX calls on
// the native build (an unnamed O_TMPFILE where the file system and /proc have them, flock for
// the hold); on Windows CreateFileW(CREATE_NEW) without FILE_SHARE_DELETE, FlushFileBuffers and
// a rename through that same handle (SetFileInformationByHandle, where the system has it: not
// XP), since no other handle may delete or rename it while the run holds it.
#include "atomic_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <vector>

#include "file_names.h"
#include "leftovers_registry.h"
#include "system_reason.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const size_t maxStemBytes = 120;  // of the target's name in the temporary one: room under NAME_MAX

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
// A new file held by this run: writable through duplicates of the handle, and neither deleted
// nor renamed by anyone else while it is open (no FILE_SHARE_DELETE).
HANDLE createHeld(const std::string& path) {
  return CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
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
#else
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

}  // namespace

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

void removeTemp(const std::string& tempPath) {
  HANDLE file = unlistTemp(tempPath);
  if (file == INVALID_HANDLE_VALUE) return;
  const bool marked = deleteHeld(file);
  CloseHandle(file);
  if (!marked) DeleteFileW(wideFromUtf8(tempPath).c_str());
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
  if (temp.unnamed && makeNamedTemp(finalPath, temp.hold, &named, &ignored, &failure))
    relistTemp(tempPath, {named, temp.hold, false});  // listed, so that a sudden end removes it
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

void removeTemp(const std::string& tempPath) {
  HeldTemp temp;
  if (!listedTemp(tempPath, &temp)) return;
  // An unnamed file goes with its last descriptor; a named one is unlinked while still held.
  if (!temp.unnamed) unlink(temp.path.c_str());
  close(unlistTemp(tempPath));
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
