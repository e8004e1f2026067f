// Checks what went to standard output; see standard_output.h.
#include "standard_output.h"

#include <errno.h>
#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "system_reason.h"

namespace {

// Why a write to standard output failed. msvcrt writes a short text at once, before the
// flush, and says "invalid argument" for a pipe whose reader has gone: there the system's own
// code of the failed write tells.
std::string standardOutputReason(void) {
#ifdef _WIN32
  switch (GetLastError()) {
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_BROKEN_PIPE: case ERROR_NO_DATA: case ERROR_PIPE_NOT_CONNECTED: return "broken pipe";
    default: break;
  }
#endif
  return systemReason(errno ? errno : EIO);
}

}  // namespace

// What went to standard output (figures, JSON, help, About texts) reached it, or the run
// fails with the reason: a full disk, a reader that has quit.
bool flushStandardOutput(std::string* error) {
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  *error = "cannot write -: " + standardOutputReason();
  return false;
}

void printWarning(const std::string& text) {
  if (!text.empty()) fprintf(stderr, "plivox: warning: %s\n", text.c_str());
}
