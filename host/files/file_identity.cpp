// Files of a run compared by identity (see the header). No state; the host's one thread.
#include "file_identity.h"

#include <stdint.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"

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
  // Stays false when the file and its folder could not be looked up; same() then finds no match,
  // so such a file passes the check.
  bool known = false;
  uint64_t device = 0, index = 0;
  std::string name;  // empty for an existing file
};

#ifdef _WIN32
bool identityOf(const std::string& path, Identity* identity) {
  // Access 0 asks for attributes only, not the contents. FILE_FLAG_BACKUP_SEMANTICS lets the call
  // open a folder too, which identityFor needs for a file not made yet.
  HANDLE file = CreateFileW(wideFromUtf8(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool got = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!got) return false;
  identity->known = true;
  identity->device = info.dwVolumeSerialNumber;
  identity->index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}

bool standardOutputIdentity(Identity* identity) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info;
  // A console or a pipe is not a disk file, so it stays unknown and can't match an input.
  if (out == INVALID_HANDLE_VALUE || !out || GetFileType(out) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(out, &info))
    return false;
  identity->known = true;
  identity->device = info.dwVolumeSerialNumber;
  identity->index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}
#else
bool fromStat(const struct stat& info, Identity* identity) {
  identity->known = true;
  identity->device = (uint64_t)info.st_dev;
  identity->index = (uint64_t)info.st_ino;
  return true;
}

bool identityOf(const std::string& path, Identity* identity) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && fromStat(info, identity);
}

bool standardOutputIdentity(Identity* identity) {
  struct stat info;
  return fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) && fromStat(info, identity);
}
#endif

// Tries the file itself first, then its folder plus the last part of its name. So "out.wav" and
// "./out.wav" compare equal even before either exists.
Identity identityFor(const RunFile& file) {
  Identity identity;
  if (file.typed == "-") {
    if (file.written) standardOutputIdentity(&identity);
    return identity;
  }
  std::string resolved, ignored;
  // The message is dropped: a chain that can't be followed leaves the identity unknown here.
  if (!followLinks(file.typed, &resolved, &ignored)) return identity;
  if (identityOf(resolved, &identity)) return identity;
  // Not there yet: the folder it will be made in, and its name.
  fs::path path = filePath(resolved);
  // A bare name such as "out.wav" has an empty parent, which can't be looked up; "." stands for
  // it.
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (identityOf(utf8Name(folder), &identity)) identity.name = utf8Name(path.filename());
  return identity;
}

// The name must match too: two new files in one folder share device and index, and a folder that
// exists has an empty name.
bool same(const Identity& a, const Identity& b) {
  return a.known && b.known && a.device == b.device && a.index == b.index && a.name == b.name;
}

}  // namespace

bool followLinks(const std::string& typed, std::string* resolved, std::string* error) {
  std::error_code code;
  fs::path path = filePath(typed);
  // A missing file is not a link, so a dangling chain ends here with the name to create. A circle
  // of links ends at the limit: after 40 steps, one more link is an error.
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
    // A relative target counts from the link's own folder, not the current one: "/a/link" pointing
    // to "b/c" gives "/a/b/c".
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  *resolved = utf8Name(path);
  return true;
}

bool checkDistinctFiles(const std::vector<RunFile>& files, std::string* error) {
  std::vector<Identity> identities;
  for (const RunFile& file : files) identities.push_back(identityFor(file));
  // Each pair is compared once, the later file against the earlier ones. Two inputs may be the
  // same file, since neither is written.
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!(files[i].written || files[j].written) || !same(identities[i], identities[j])) continue;
      // When both are written, the later in the list is named as the one that can't be written.
      const RunFile& written = files[i].written ? files[i] : files[j];
      const RunFile& other = files[i].written ? files[j] : files[i];
      *error = "cannot write " + written.role + " " + written.typed + ": it is " + other.role +
               " " + other.typed + " (by another name or the same); choose another file";
      return false;
    }
  }
  return true;
}

// Unset paths are left out. "-" is dropped as an input but kept as an output, so that identityFor
// can look at what standard output is open on.
std::vector<RunFile> runFiles(const HostOptions& options) {
  std::vector<RunFile> files;
  for (const std::string& input : options.inputPaths)
    if (input != "-") files.push_back({input, "the input", false});
  if (!options.outputPath.empty()) files.push_back({options.outputPath, "the output", true});
  if (!options.capturePath.empty()) files.push_back({options.capturePath, "the capture", true});
  if (!options.statePath.empty()) files.push_back({options.statePath, "the state file", true});
  if (!options.curvePath.empty()) files.push_back({options.curvePath, "the curve", true});
  return files;
}
