// The progress line on standard error, fitted to the terminal. Used by one thread.
#include "progress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

const uint32_t redrawMs = 100;

bool stderrIsTerminal(void) {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// Columns of the terminal behind standard error; COLUMNS or 80 when it does not say.
int terminalWidth(void) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = getenv("COLUMNS");
  int width = columns ? atoi(columns) : 0;
  return width > 0 ? width : 80;
}

}  // namespace

void startProgress(Progress* progress, bool quiet) {
  *progress = Progress{};
  progress->enabled = !quiet && stderrIsTerminal();
}

void showProgress(Progress* progress, const char* text, bool force) {
  if (!progress->enabled) return;
  uint32_t now = GetTickCount();
  if (!force && progress->shown && now - progress->lastTick < redrawMs) return;
  progress->lastTick = now;
  progress->shown = true;
  // One column is kept free: a line that fills the last column wraps on many terminals.
  size_t room = (size_t)(terminalWidth() > 1 ? terminalWidth() - 1 : 1);
  std::string line(text);
  if (line.size() > room) line.resize(room);
  line.resize(room, ' ');
  fprintf(stderr, "\r%s", line.c_str());
  fflush(stderr);
}

void endProgress(Progress* progress) {
  if (progress->enabled && progress->shown) fputs("\n", stderr);
  progress->shown = false;
}

void formatTime(char* out, size_t size, int64_t ms) {
  if (ms < 0) ms = 0;
  snprintf(out, size, "%lld:%02d.%d", (long long)(ms / 60000), (int)(ms / 1000 % 60),
           (int)(ms / 100 % 10));
}
