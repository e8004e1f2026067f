// Profile (INI) files in the platform's text layout: "[Section]" lines, "key=value" lines,
// CRLF line endings. Each call reads the whole file, and a write replaces it whole through a
// temporary file beside it and a rename, so a crash never leaves half a file; the new file is
// flushed to disk before the rename. The files of the host's scratch folder (winsim_profile.h)
// are held in memory from their first use, and go to disk only when the host asks for them.
// profileLock serialises every call of the process and guards the scratch folder's name and
// files; other processes are not locked out, as on Windows.
#include <windows.h>
#include <winsim_profile.h>

#include "paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex profileLock;
// Resolved, without a trailing '/'; empty: none. Under profileLock; never destroyed, as a
// plug-in may still write while the process ends.
std::string& scratchFolder() {
  static auto* folder = new std::string;
  return *folder;
}

// A scratch file's text as the calls of this process left it; `dirty`: written since it was
// read from disk. Under profileLock, never destroyed (as scratchFolder).
struct ScratchFile {
  bool exists = false;
  std::string text;
  bool dirty = false;
};
std::map<std::string, ScratchFile>& scratchFiles() {
  static auto* files = new std::map<std::string, ScratchFile>;
  return *files;
}

// The file's path in the scratch folder, resolved, when its own folder is that one; else "".
std::string scratchPath(const std::string& path) {
  if (scratchFolder().empty()) return std::string();
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved) || scratchFolder() != resolved) return std::string();
  return scratchFolder() + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

using Lines = std::vector<std::string>;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// False when the file does not exist.
bool readText(const std::string& path, std::string& text) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  fclose(file);
  return true;
}

// False when the file does not exist (lines left empty). A scratch file is read from disk once.
bool readLines(const std::string& path, Lines& lines) {
  const std::string scratch = scratchPath(path);
  auto cached = scratch.empty() ? scratchFiles().end() : scratchFiles().find(scratch);
  std::string text;
  if (cached != scratchFiles().end()) {
    if (!cached->second.exists) return false;
    text = cached->second.text;
  } else {
    const bool exists = readText(path, text);
    if (!scratch.empty()) scratchFiles()[scratch] = ScratchFile{exists, text, false};
    if (!exists) return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return true;
}

// A section header's name, or false for any other line.
bool headerName(const std::string& line, std::string& name) {
  std::string text = trim(line);
  if (text.empty() || text[0] != '[') return false;
  size_t close = text.find(']');
  if (close == std::string::npos) return false;
  name = trim(text.substr(1, close - 1));
  return true;
}

bool isComment(const std::string& text) { return !text.empty() && text[0] == ';'; }

// The key of a "key=value" line (trimmed); false for any other line, comments included.
bool keyName(const std::string& line, std::string& key) {
  std::string text = trim(line);
  size_t equals = text.find('=');
  if (isComment(text) || equals == std::string::npos) return false;
  key = trim(text.substr(0, equals));
  return true;
}

std::string valueOf(const std::string& line) {
  size_t equals = line.find('=');
  return equals == std::string::npos ? std::string() : trim(line.substr(equals + 1));
}

// A line as the platform writes it back: blanks around names and values dropped, empty lines
// gone, anything else (comments, lines without '=') kept as it stands.
std::string normalised(const std::string& line) {
  std::string name;
  if (headerName(line, name)) return "[" + name + "]";
  if (keyName(line, name)) return name + "=" + valueOf(line);
  return trim(line);
}

DWORD errorFromErrno(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

// The file replaced whole by `text`; `scratch`: not flushed, see below.
bool writeText(const std::string& name, const std::string& text, bool scratch) {
  // The rename replaces what the name points at, so a linked file is written where it lives.
  char target[PATH_MAX];
  std::string path = realpath(name.c_str(), target) ? std::string(target) : name;
  // A fresh name beside the file; the umask applies to it as to any new file.
  static unsigned attempt = 0;  // guarded by profileLock
  std::string temporary;
  int fd = -1;
  while (fd < 0) {
    temporary = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(++attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      SetLastError(errorFromErrno(errno));
      return false;
    }
  }
  // The replaced file keeps its mode.
  struct stat info;
  int error = 0;
  if (stat(path.c_str(), &info) == 0 && fchmod(fd, info.st_mode & 07777) != 0) error = errno;
  size_t done = 0;
  while (!error && done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote == 0 || errno != EINTR) {
      error = wrote == 0 ? ENOSPC : errno;
    }
  }
  // A scratch file is not flushed, nor renamed over its old self: ext4 starts writing a file
  // out when a rename replaces another (auto_da_alloc), the very cost that scratch avoids.
  // profileLock keeps every reader of this process out of the moment in between.
  if (!error && !scratch && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && scratch) unlink(path.c_str());
  if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    unlink(temporary.c_str());
    SetLastError(errorFromErrno(error));
    return false;
  }
  return true;
}

// A scratch file's new text stays in memory until the host asks for it.
bool writeLines(const std::string& name, const Lines& lines) {
  std::string text;
  for (const auto& line : lines) {
    std::string out = normalised(line);
    if (out.empty()) continue;
    text += out;
    text += "\r\n";
  }
  const std::string scratch = scratchPath(name);
  if (scratch.empty()) return writeText(name, text, false);
  scratchFiles()[scratch] = ScratchFile{true, text, true};
  return true;
}


// The lines [first, end) of a section's body; first = 0 when there is no such section.
struct SectionRange {
  size_t header = 0;
  size_t first = 0;
  size_t end = 0;
  bool found = false;
};

SectionRange findSection(const Lines& lines, const char* section) {
  SectionRange range;
  std::string name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!headerName(lines[i], name)) continue;
    if (range.found) {
      range.end = i;
      return range;
    }
    if (sameName(name, section)) {
      range.found = true;
      range.header = i;
      range.first = i + 1;
    }
  }
  range.end = lines.size();
  return range;
}

// Index of the key's line in the section, or SIZE_MAX.
size_t findKey(const Lines& lines, const SectionRange& range, const char* key) {
  std::string name;
  for (size_t i = range.first; range.found && i < range.end; ++i) {
    if (keyName(lines[i], name) && sameName(name, key)) return i;
  }
  return SIZE_MAX;
}

// Reads a key's value, for text with its surrounding quotes removed; false if the file, section
// or key is missing.
bool lookUp(const char* section, const char* key, const char* fileName, std::string& value,
            bool unquote = true) {
  Lines lines;
  if (!readLines(winsim::nativePath(fileName), lines)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  size_t line = findKey(lines, findSection(lines, section), key);
  if (line == SIZE_MAX) return false;
  value = valueOf(lines[line]);
  if (unquote && value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return true;
}

// Sets (value non-null) or deletes (value null) a key, or deletes a whole section (key null).
BOOL store(const char* section, const char* key, const char* value, const char* fileName) {
  if (!section || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = winsim::nativePath(fileName);
  Lines lines;
  readLines(path, lines);
  SectionRange range = findSection(lines, section);
  if (!key) {
    if (!range.found) return TRUE;
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(range.header),
                lines.begin() + static_cast<ptrdiff_t>(range.end));
    return writeLines(path, lines) ? TRUE : FALSE;
  }
  size_t line = findKey(lines, range, key);
  if (!value) {
    if (line == SIZE_MAX) return TRUE;
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(line));
    return writeLines(path, lines) ? TRUE : FALSE;
  }
  // The platform drops blanks before a value, and leaves the file alone when nothing changes.
  while (isBlank(*value)) ++value;
  if (line != SIZE_MAX && valueOf(lines[line]) == value) return TRUE;
  std::string entry = std::string(key) + "=" + value;
  if (line != SIZE_MAX) {
    std::string existing;
    keyName(lines[line], existing);
    lines[line] = existing + "=" + value;  // the key keeps the spelling that the file has
  } else if (range.found) {
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(range.end), entry);
  } else {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  }
  return writeLines(path, lines) ? TRUE : FALSE;
}

// Copies a list of NUL-terminated names ending in an extra NUL, truncated as Windows does.
DWORD copyList(const std::vector<std::string>& names, LPSTR returned, DWORD size) {
  if (size < 2) {
    if (size == 1) returned[0] = '\0';
    return 0;
  }
  DWORD used = 0;
  for (const auto& name : names) {
    if (used + name.size() + 1 > size - 1) {
      // The last name is cut so that two NULs still end the buffer; when the names before it
      // filled the buffer to its last byte, nothing of it fits.
      DWORD room = used < size - 2 ? size - 2 - used : 0;
      memcpy(returned + used, name.data(), room);
      returned[size - 2] = '\0';
      returned[size - 1] = '\0';
      return size - 2;
    }
    memcpy(returned + used, name.c_str(), name.size() + 1);
    used += static_cast<DWORD>(name.size() + 1);
  }
  returned[used] = '\0';
  return used;
}

// Copies as much of the text as fits with its NUL; returns the characters copied.
DWORD copyText(const std::string& text, LPSTR returned, DWORD size) {
  DWORD length = text.size() < size ? static_cast<DWORD>(text.size()) : size - 1;
  memcpy(returned, text.data(), length);
  returned[length] = '\0';
  return length;
}

// The default loses its trailing blanks, as on Windows; a NULL default is the empty text.
DWORD copyDefault(const char* defaultValue, LPSTR returned, DWORD size) {
  std::string text = defaultValue ? defaultValue : "";
  while (!text.empty() && isBlank(text.back())) text.pop_back();
  return copyText(text, returned, size);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An integer value as the platform reads it: blanks, an optional sign, then decimal digits, or
// after "0x", "0o" or "0b" (lower case only) hex, octal or binary ones, up to the first other
// character. The 32-bit arithmetic wraps, so "4294967296" reads as 0.
UINT parseProfileInt(const char* p) {
  while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  UINT result = 0;
  for (int digit; (digit = hexDigit(*p)) >= 0 && digit < base; ++p) {
    result = result * static_cast<UINT>(base) + static_cast<UINT>(digit);
  }
  return negative ? 0u - result : result;
}


}  // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                      LPSTR returned, DWORD size, LPCSTR fileName) {
  if (!returned || size == 0 || !fileName) return 0;
  std::lock_guard<std::mutex> lock(profileLock);
  if (!section || !key) {
    Lines lines;
    readLines(winsim::nativePath(fileName), lines);
    std::vector<std::string> names;
    std::string name;
    SectionRange range;
    if (!section) {
      for (const auto& line : lines) {
        if (headerName(line, name)) names.push_back(name);
      }
    } else {
      range = findSection(lines, section);
      for (size_t i = range.first; range.found && i < range.end; ++i) {
        if (keyName(lines[i], name)) names.push_back(name);
      }
    }
    // A missing section gives the default as a missing key does; no file has no sections.
    if (section && !range.found) return copyDefault(defaultValue, returned, size);
    return copyList(names, returned, size);
  }
  std::string value;
  if (!lookUp(section, key, fileName, value)) return copyDefault(defaultValue, returned, size);
  return copyText(value, returned, size);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  std::lock_guard<std::mutex> lock(profileLock);
  return store(section, key, value, fileName);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key || !fileName) return static_cast<UINT>(defaultValue);
  std::string value;
  {
    std::lock_guard<std::mutex> lock(profileLock);
    if (!lookUp(section, key, fileName, value) || value.empty()) {
      return static_cast<UINT>(defaultValue);
    }
  }
  return parseProfileInt(value.c_str());
}

BOOL WINAPI GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size,
                                     LPCSTR fileName) {
  if (!section || !key || !data || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string value;
  {
    std::lock_guard<std::mutex> lock(profileLock);
    if (!lookUp(section, key, fileName, value, false)) return FALSE;
  }
  // Two hex digits per byte, then two for the checksum; the platform ignores one stray digit
  // after them. A value of another size, a non-hex digit or a wrong checksum is refused (the
  // platform sets no error code for these).
  if (value.size() < 2 || (value.size() - 2) / 2 != size) return FALSE;
  // As on the platform, the bytes land in the caller's record as they are decoded, before the
  // checksum is known: a refused value may leave part of the record overwritten.
  BYTE* record = static_cast<BYTE*>(data);
  BYTE checksum = 0;
  int byte = 0;
  for (size_t i = 0; i <= size; ++i) {
    int high = hexDigit(value[2 * i]), low = hexDigit(value[2 * i + 1]);
    if (high < 0 || low < 0) return FALSE;
    byte = high * 16 + low;
    if (i < size) {
      record[i] = static_cast<BYTE>(byte);
      checksum = static_cast<BYTE>(checksum + byte);
    }
  }
  return byte == checksum ? TRUE : FALSE;
}

BOOL WINAPI WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size,
                                       LPCSTR fileName) {
  std::lock_guard<std::mutex> lock(profileLock);
  if (!data) return store(section, key, NULL, fileName);
  static const char digits[] = "0123456789ABCDEF";
  const BYTE* bytes = static_cast<const BYTE*>(data);
  std::string text;
  BYTE checksum = 0;
  for (UINT i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    checksum = static_cast<BYTE>(checksum + bytes[i]);
  }
  text += digits[checksum >> 4];
  text += digits[checksum & 15];
  return store(section, key, text.c_str(), fileName);
}

BOOL winsimWriteScratchFiles(void) {
  std::lock_guard<std::mutex> hold(profileLock);
  bool written = true;
  for (const auto& file : scratchFiles())
    if (file.second.dirty && !writeText(file.first, file.second.text, true)) written = false;
  scratchFiles().clear();
  return written ? TRUE : FALSE;
}

void winsimSetScratchFolder(const char* folder) {
  char resolved[PATH_MAX];
  std::lock_guard<std::mutex> hold(profileLock);
  scratchFiles().clear();
  if (folder && folder[0] && realpath(folder, resolved)) scratchFolder() = resolved;
  else scratchFolder().clear();
}
