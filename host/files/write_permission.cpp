// access(2) on the native build. On Windows the read-only attribute for a file; for a folder
// the one sure answer is to make a temporary file there (its access lists and a read-only
// medium are not told by attributes), removed at once.
#include "write_permission.h"

#ifdef _WIN32
#include <windows.h>

#include "atomic_file.h"
#include "file_names.h"
#else
#include <unistd.h>
#endif

#ifdef _WIN32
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
bool writeProtected(const std::string& path) {
  return access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0;
}

bool folderWritable(const std::string& folder) {
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}
#endif
