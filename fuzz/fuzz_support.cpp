// Scratch folder, file writes and findings of the fuzz targets (fuzz_support.h).
#include "fuzz_support.h"

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

namespace {

std::string scratch;

// Clears one level only: unlink does not remove subfolders, so one left inside would make the
// final rmdir fail, unreported. Since abort skips atexit handlers, the folder stays behind after a
// finding.
void removeScratch() {
  if (scratch.empty()) return;
  if (DIR* dir = opendir(scratch.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((scratch + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(scratch.c_str());
}

std::string scratchBase() {
  if (const char* chosen = getenv("PLIVOX_FUZZ_SCRATCH")) return chosen;
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

const std::string& scratchFolder() {
  if (scratch.empty()) {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // name. `scratch` is set only on success, and from then on keeps a second folder or handler
    // from being made.
    std::string pattern = scratchBase() + "/plivox-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
      perror(pattern.c_str());
      exit(2);
    }
    scratch = pattern;
    atexit(removeScratch);
  }
  return scratch;
}

void writeFile(const std::string& path, const void* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  // fwrite may only fill a buffer, so a full disk can first show at fclose; its result counts too.
  if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
    perror(path.c_str());
    exit(2);
  }
}

void fail(const char* format, ...) {
  fprintf(stderr, "==== finding: ");
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fprintf(stderr, "\n");
  abort();
}

}  // namespace fuzz
