// The state file as one transaction per run (see the header). On the native build the lock is
// taken on the file itself; a run that wins it after another has renamed a new file over the
// name finds its descriptor on the old file, so it checks the name still leads to what it
// locked and else tries again. On Windows it is a named mutex (see there). Used by the
// host's one thread.
#include "state_file.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "file_identity.h"
#include "file_names.h"
#include "system_reason.h"
#include "write_permission.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winsim_profile.h>
#endif

namespace fs = std::filesystem;

namespace {

const size_t maxStateBytes = 1 << 20;  // plugin.ini holds a few lines; anything larger is not one

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Blank lines, ";" or "#" comments, "[section]" and "key=value": plugin.ini's layout, and
// nothing that holds a NUL byte (every audio file does).
bool isStateText(const std::string& text, size_t* badLine) {
  *badLine = 0;
  if (text.size() > maxStateBytes || text.find('\0') != std::string::npos) return false;
  size_t start = 0, line = 1;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    size_t first = row.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      row.erase(0, first);
      row.erase(row.find_last_not_of(" \t\r") + 1);
      bool section = row[0] == '[' && row.back() == ']';
      bool comment = row[0] == ';' || row[0] == '#';
      bool pair = row.find('=') != std::string::npos && row[0] != '=';
      if (!section && !comment && !pair) {
        *badLine = line;
        return false;
      }
    }
    start = end + 1;
    ++line;
  }
  return true;
}

bool writeKey(const std::string& section, const std::string& key, const std::string& value,
              const std::string& path) {
#ifdef _WIN32
  // The state file's name may lie outside the ANSI code page.
  return WritePrivateProfileStringW(wideFromUtf8(section).c_str(), wideFromUtf8(key).c_str(),
                                    wideFromUtf8(value).c_str(), wideFromUtf8(path).c_str()) != 0;
#else
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != 0;
#endif
}

#ifdef _WIN32
// Windows cannot rename a file over one that a handle holds open, so the lock is a named
// mutex rather than a lock on the file; a run that dies releases it (WAIT_ABANDONED) as a
// closed file releases a flock. It is named from the folder's identity and the name in it
// (folderEntryKey), which every spelling of the name shares and a rename over the file keeps.
std::wstring mutexName(const std::string& path) {
  std::string key;
  if (!folderEntryKey(path, &key)) key = path;
  // The name of a kernel object holds no backslash and is at most MAX_PATH long: a hash.
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ (uint64_t)c) * 1099511628211ull;
  wchar_t text[64];
  swprintf(text, 64, L"Local\\plivox-state-%016llx", (unsigned long long)hash);
  return text;
}

// Locks (waiting, and saying so) and reads; 1 done, -1 failed.
int openAndLock(StateFile* state, bool lock, std::string* error) {
  if (lock) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName(state->path).c_str());
    if (!mutex) {
      *error = "cannot lock state file " + state->typed + " (error " + std::to_string(GetLastError()) + ")";
      return -1;
    }
    state->handle = mutex;
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_TIMEOUT) {
      fprintf(stderr, "plivox: state file %s is in use by another plivox; waiting for it\n",
              state->typed.c_str());
      waited = WaitForSingleObject(mutex, INFINITE);
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      *error = "cannot lock state file " + state->typed;
      return -1;
    }
    state->locked = true;
  }
  FILE* file = openFile(state->path, "rb");
  if (!file) return errno == ENOENT ? 1 : (*error = "cannot read state file " + state->typed, -1);
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) {
    state->text.append(buffer, got);
    if (state->text.size() > maxStateBytes) break;
  }
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    *error = "cannot read state file " + state->typed;
    return -1;
  }
  return 1;
}

void unlockAndClose(StateFile* state) {
  if (!state->handle) return;
  if (state->locked) ReleaseMutex((HANDLE)state->handle);
  CloseHandle((HANDLE)state->handle);
  state->handle = nullptr;
}
#else
// Opens (for a lock: creating it empty, to be removed again if the run never writes it, since
// a lock needs a file), locks and reads; 1 done, 0 the name changed meanwhile (try again),
// -1 failed.
int openAndLock(StateFile* state, bool lock, std::string* error) {
  int fd = -1;
  if (lock) {
    fd = open(state->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    state->created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(state->path.c_str(), O_RDWR | O_CLOEXEC);
  } else {
    fd = open(state->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return 1;  // an empty state, made only when written
  }
  if (fd < 0) {
    *error = "cannot open state file " + state->typed + ": " + systemReason(errno);
    return -1;
  }
  state->fd = fd;
  if (lock) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      fprintf(stderr, "plivox: state file %s is in use by another plivox; waiting for it\n",
              state->typed.c_str());
      if (flock(fd, LOCK_EX) != 0) {
        *error = "cannot lock state file " + state->typed + ": " + systemReason(errno);
        return -1;
      }
    }
    state->locked = true;
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(state->path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      state->created = false;  // not ours to remove: the name now leads elsewhere, or nowhere
      closeStateFile(state);
      return 0;
    }
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "state file " + state->typed + " is not a regular file";
    return -1;
  }
  if ((size_t)info.st_size > maxStateBytes) {
    *error = "state file " + state->typed + " is too large to be a state file";
    return -1;
  }
  state->text.assign((size_t)info.st_size, '\0');
  size_t done = 0;
  while (done < state->text.size()) {
    ssize_t got = pread(fd, &state->text[done], state->text.size() - done, (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = "cannot read state file " + state->typed + ": " + systemReason(got < 0 ? errno : EIO);
      return -1;
    }
    done += (size_t)got;
  }
  return 1;
}

void unlockAndClose(StateFile* state) {
  if (state->fd < 0) return;
  if (state->created) unlink(state->path.c_str());
  close(state->fd);  // releases the lock
  state->fd = -1;
}
#endif

}  // namespace

bool openStateFile(const std::string& typed, bool lock, StateFile* state, std::string* error) {
  *state = StateFile{};
  state->typed = typed;
  if (typed == "-") return fail(error, "--state needs a file, not standard input or output");
  if (!followLinks(typed, &state->path, error)) return false;
  std::error_code code;
  fs::file_status status = fs::status(filePath(state->path), code);
  if (fs::exists(status) && !fs::is_regular_file(status))
    return fail(error, "state file " + typed + " is not a regular file");
  fs::path folder = filePath(state->path).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, code))
    return fail(error, "state file " + typed + ": the folder " + utf8Name(folder) + " does not exist");
  if (!folderWritable(utf8Name(folder)))
    return fail(error, "cannot write state file " + typed + ": permission denied (its folder " +
                           utf8Name(folder) + " cannot be written)");
  if (fs::exists(status) && writeProtected(state->path))
    return fail(error, "cannot write state file " + typed + ": permission denied");
  for (;;) {
    int result = openAndLock(state, lock, error);
    if (result > 0) break;
    if (result < 0) {
      closeStateFile(state);
      return false;
    }
  }
  size_t badLine = 0;
  if (!isStateText(state->text, &badLine)) {
    closeStateFile(state);
    return fail(error, "--state " + typed + " is not a state file (INI text in plugin.ini's layout" +
                           (badLine ? ", line " + std::to_string(badLine) + " is not" : std::string()) +
                           "); it is left as it is");
  }
  return true;
}

bool writeStateFile(StateFile* state, const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& keys,
                    const std::string& scratchFolder, std::string* error) {
  const std::string scratch = utf8Name(filePath(scratchFolder) / filePath("state.ini"));
  FILE* file = openFile(scratch, "wb");
  bool written = file && fwrite(state->text.data(), 1, state->text.size(), file) == state->text.size();
  if (file && fclose(file) != 0) written = false;
  for (const auto& key : keys) written = written && writeKey(section, key.first, key.second, scratch);
#ifndef _WIN32
  // The stand-in holds the scratch folder's files in memory.
  written = winsimWriteScratchFiles() && written;
#endif
  std::string text;
  file = written ? openFile(scratch, "rb") : nullptr;
  if (file) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    written = !ferror(file);
    fclose(file);
  }
  std::error_code code;
  fs::remove(filePath(scratch), code);
  if (!written || !file) return fail(error, "cannot write the learnt gains into state file " + state->typed);
  if (!writeWholeFile(state->path, "state file " + state->typed, text, error)) return false;
  state->text = text;
  state->created = false;
  return true;
}

void closeStateFile(StateFile* state) {
  unlockAndClose(state);
  state->locked = false;
}
