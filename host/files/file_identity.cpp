// Files of a run compared by identity (see the header). No state; the host's one thread.
#include "file_identity.h"

#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"
#include "options.h"
#include "output_target.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const int maxLinks = 40;  // as the kernel's own limit for a chain of links

// An existing file, or (for a name still to be made) its folder and its name.
struct Identity {
  bool known = false;
  FileStamp stamp;
  std::string name;  // empty for an existing file
};

#ifdef _WIN32
// The full name as Windows settles it: slashes, "." and "..", trailing dots and spaces, a drive's
// own current folder ("C:name"). A "\\?\" name is taken as it stands, as Windows takes it.
std::wstring fullName(const std::string& path) {
  std::wstring wide = wideFromUtf8(path);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return wide;
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  full.resize(length);
  return full;
}

// A handle that reads nothing and shares everything; FILE_FLAG_BACKUP_SEMANTICS opens folders too.
HANDLE openForIdentity(const std::string& path) {
  return CreateFileW(wideFromUtf8(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool fromHandle(HANDLE file, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  stamp->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileStamp::folder
                : GetFileType(file) == FILE_TYPE_DISK                ? FileStamp::regular
                                                                      : FileStamp::other;
  stamp->device = info.dwVolumeSerialNumber;
  stamp->index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  stamp->size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
  uint64_t ticks = ((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) |
                   info.ftLastWriteTime.dwLowDateTime;  // 100 ns since 1601
  stamp->modifiedSeconds = (int64_t)(ticks / 10000000);
  stamp->modifiedNanoseconds = (uint32_t)(ticks % 10000000) * 100;
  return true;
}

bool stampOf(const std::string& path, FileStamp* stamp) {
  HANDLE file = openForIdentity(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool got = fromHandle(file, stamp);
  CloseHandle(file);
  return got;
}

// Only a file on disk has an identity to compare; a console or a pipe is no file of the user's.
bool standardStamp(bool output, FileStamp* stamp) {
  HANDLE handle = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE);
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
         fromHandle(handle, stamp) && stamp->kind == FileStamp::regular;
}

// The name of the file an opened handle holds: the file a link leads to. Asked for at run time,
// as Windows XP has no such call (nor symbolic links to files, so there the name is the file).
bool finalName(const std::string& path, std::string* final) {
  using FinalNameCall = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const FinalNameCall finalNameByHandle = reinterpret_cast<FinalNameCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "GetFinalPathNameByHandleW")));
  if (finalNameByHandle == nullptr) return false;
  HANDLE file = openForIdentity(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::wstring name(32768, L'\0');
  DWORD length = finalNameByHandle(file, &name[0], (DWORD)name.size(),
                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (length == 0 || length >= name.size()) return false;
  name.resize(length);
  // "\\?\C:\..." and "\\?\UNC\server\..." back to the forms that every file call takes, where
  // they fit in one.
  if (length < MAX_PATH && name.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    name.replace(0, 8, L"\\\\");
  else if (length > 6 && length < MAX_PATH && name.compare(0, 4, L"\\\\?\\") == 0 &&
           name[5] == L':')
    name.erase(0, 4);
  *final = utf8FromWide(name.c_str());
  return true;
}

fs::path folderEntryPath(const std::string& path) { return fs::path(fullName(path)); }
#else
bool fromStat(const struct stat& info, FileStamp* stamp) {
  stamp->kind = S_ISREG(info.st_mode) ? FileStamp::regular
                : S_ISDIR(info.st_mode) ? FileStamp::folder
                                        : FileStamp::other;
  stamp->device = (uint64_t)info.st_dev;
  stamp->index = (uint64_t)info.st_ino;
  stamp->size = (uint64_t)info.st_size;
  stamp->modifiedSeconds = (int64_t)info.st_mtim.tv_sec;
  stamp->modifiedNanoseconds = (uint32_t)info.st_mtim.tv_nsec;
  return true;
}

bool stampOf(const std::string& path, FileStamp* stamp) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && fromStat(info, stamp);
}

// Only a regular file has an identity to compare; a terminal or a pipe is no file of the user's
// (a terminal is standard input and output at once).
bool standardStamp(bool output, FileStamp* stamp) {
  struct stat info;
  return fstat(output ? STDOUT_FILENO : STDIN_FILENO, &info) == 0 && fromStat(info, stamp) &&
         stamp->kind == FileStamp::regular;
}

fs::path folderEntryPath(const std::string& path) { return fs::path(path); }
#endif

// A name still to be made: the folder it will be made in, and its name.
Identity folderEntry(const std::string& path) {
  Identity identity;
  fs::path full = folderEntryPath(path);
  fs::path folder = full.parent_path().empty() ? fs::path(".") : full.parent_path();
  identity.known = stampOf(utf8Name(folder), &identity.stamp);
  identity.name = utf8Name(full.filename());
  return identity;
}

Identity identityFor(const RunFile& file) {
  Identity identity;
  if (file.typed == "-") {
    identity.known = standardStamp(file.written, &identity.stamp);
    return identity;
  }
  // The system's own view first: it follows every link, /dev/fd/N's included.
  if (stampOf(file.typed, &identity.stamp)) {
    identity.known = true;
    return identity;
  }
  std::string resolved, ignored;
  if (!followLinks(file.typed, &resolved, &ignored)) return identity;
  return folderEntry(resolved);
}

Sameness compareIdentities(const Identity& a, const Identity& b) {
  if (!a.known || !b.known || a.name.empty() != b.name.empty()) return Sameness::different;
  if (!a.name.empty() && !sameFileName(a.name, b.name)) return Sameness::different;
  return compareStamps(a.stamp, b.stamp);
}

std::string shown(const RunFile& file) {
  if (file.typed != "-") return file.role + " " + file.typed;
  return file.role + (file.written ? " on standard output" : " on standard input");
}

}  // namespace

bool followLinks(const std::string& typed, std::string* resolved, std::string* error) {
  std::error_code code;
  fs::path path = filePath(typed);
  for (int links = 0; fs::is_symlink(fs::symlink_status(path, code)); ++links) {
    if (links == maxLinks) {
      *error = "cannot write " + typed + ": too many levels of links";
      return false;
    }
    fs::path next = fs::read_symlink(path, code);
    if (code) {
      *error = "cannot write " + typed + ": " + code.message();
      return false;
    }
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  *resolved = utf8Name(path);
#ifdef _WIN32
  // Windows' file calls (and Wine's, for a Unix link) show a link as the file it leads to: only
  // the handle says which file that is.
  std::string final;
  if (finalName(*resolved, &final)) *resolved = final;
#endif
  return true;
}

bool sameFileName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // As NTFS and FAT compare names: letter by letter in upper case (CharUpperBuffW, which XP
  // has, maps as the file system's own table does for every name a user types).
  std::wstring wideA = fullName(a), wideB = fullName(b);
  if (!wideA.empty()) CharUpperBuffW(&wideA[0], (DWORD)wideA.size());
  if (!wideB.empty()) CharUpperBuffW(&wideB[0], (DWORD)wideB.size());
  return wideA == wideB;
#else
  return a == b;
#endif
}

#ifdef _WIN32
bool folderEntryKey(const std::string& path, std::string* key) {
  Identity entry = folderEntry(path);
  if (!entry.known) return false;
  std::wstring name = wideFromUtf8(entry.name);
  CharUpperBuffW(&name[0], (DWORD)name.size());
  char folder[64];
  snprintf(folder, sizeof folder, "%08llx-%016llx/", (unsigned long long)entry.stamp.device,
           (unsigned long long)entry.stamp.index);
  *key = folder + utf8FromWide(name.c_str());
  return true;
}
#endif

Sameness compareStamps(const FileStamp& a, const FileStamp& b) {
  if (a.device == b.device && a.index == b.index) return Sameness::same;
  if (a.index == b.index && a.kind == b.kind && a.kind != FileStamp::other && a.size == b.size &&
      a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds)
    return Sameness::sameThroughView;
  return Sameness::different;
}

bool checkDistinctFiles(const std::vector<RunFile>& files, std::string* error) {
  std::vector<Identity> identities;
  for (const RunFile& file : files) identities.push_back(identityFor(file));
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!(files[i].written || files[j].written)) continue;
      Sameness sameness = compareIdentities(identities[i], identities[j]);
      if (sameness == Sameness::different) continue;
      const RunFile& written = files[i].written ? files[i] : files[j];
      const RunFile& other = files[i].written ? files[j] : files[i];
      *error = "cannot write " + shown(written) + ": it is " + shown(other) +
               (sameness == Sameness::same
                    ? " (by another name or the same)"
                    : " seen through another mount (another device number, but the same inode, "
                      "size and modification time)") +
               "; choose another file";
      return false;
    }
  }
  return true;
}

std::vector<RunFile> runFiles(const HostOptions& options) {
  std::vector<RunFile> files;
  for (const std::string& input : options.inputPaths) files.push_back({input, "the input", false});
  if (!options.outputPath.empty()) files.push_back({options.outputPath, "the output", true});
  if (!options.capturePath.empty()) files.push_back({options.capturePath, "the capture", true});
  if (!options.statePath.empty()) files.push_back({options.statePath, "the state file", true});
  if (!options.curvePath.empty()) files.push_back({options.curvePath, "the curve", true});
  // stats writes its figures to standard output, unless the curve goes there.
  if (options.command == HostOptions::stats && !namesStandardOutput(options.curvePath))
    files.push_back({"-", "the figures", true});
  return files;
}
