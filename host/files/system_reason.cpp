// strerror's text with its first letter lowered (not an acronym's); Windows codes mapped to the
// same words.
#include "system_reason.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

std::string systemReason(int errorNumber) {
  std::string text = strerror(errorNumber);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
    text[0] = (char)(text[0] - 'A' + 'a');
  return text;
}

#ifdef _WIN32
std::string windowsReason(unsigned long code) {
  switch (code) {
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_WRITE_PROTECT:
      return "permission denied";
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_PATH_NOT_FOUND: case ERROR_FILE_NOT_FOUND: return "no such file or folder";
    default: return "error " + std::to_string(code);
  }
}
#endif
