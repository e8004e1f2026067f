// SetConsoleCtrlHandler: SIGINT becomes CTRL_C_EVENT. The signal handler only writes a byte to
// a pipe; the stand-in's dispatcher thread reads it and calls the registered handlers, newest
// first, outside signal context. handlerLock guards the handler list and the ignore flag.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex handlerLock;
std::vector<PHANDLER_ROUTINE>& handlers() {
  static auto* list = new std::vector<PHANDLER_ROUTINE>;
  return *list;
}
bool ignoreCtrlC = false;  // SetConsoleCtrlHandler(NULL, TRUE)

int signalPipe[2] = {-1, -1};

void onInterrupt(int) {
  int saved = errno;
  char byte = 0;
  ssize_t ignored = write(signalPipe[1], &byte, 1);
  (void)ignored;  // a full pipe already holds a pending Ctrl-C
  errno = saved;
}

void dispatchCtrlC() {
  std::vector<PHANDLER_ROUTINE> current;
  bool ignore;
  {
    std::lock_guard<std::mutex> lock(handlerLock);
    current = handlers();
    ignore = ignoreCtrlC;
  }
  for (auto handler = current.rbegin(); handler != current.rend(); ++handler) {
    if ((*handler)(CTRL_C_EVENT)) return;
  }
  if (ignore) return;
  // Nobody handled it: the process ends as an unhandled Ctrl-C ends it.
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
}

void dispatcherMain() {
  for (;;) {
    char byte;
    ssize_t got = read(signalPipe[0], &byte, 1);
    if (got == 1) {
      dispatchCtrlC();
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

bool installOnce() {
  static const bool installed = [] {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) return false;
    fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    std::thread(dispatcherMain).detach();
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, NULL) == 0;
  }();
  return installed;
}

}  // namespace

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (!installOnce()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(handlerLock);
  if (!handler) {
    ignoreCtrlC = add != FALSE;
    return TRUE;
  }
  auto& list = handlers();
  if (add) {
    list.push_back(handler);
    return TRUE;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (*it == handler) {
      list.erase(std::next(it).base());
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
