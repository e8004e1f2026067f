// The stop flag of every command. Ctrl-C arrives through SetConsoleCtrlHandler on Windows;
// on the native build SIGINT, SIGTERM and SIGHUP through sigaction (the stand-in's Ctrl-C
// would cost every run a thread of its own, which a process of a few milliseconds feels).
// Each handler stores the signal's number once; the loops read it.
// A watchdog thread, asleep until a stop wakes it (an event on Windows; on the native build a
// POSIX semaphore, whose sem_post a signal handler may call), ends the process when the stop
// has not been honoured within the grace time (a call blocked in a FIFO's open, a pipe's read,
// a busy device or a disk that does not answer): it removes the temporary files and private
// folders (leftovers.h, which then puts no more files in place), says the one line with what
// was written whole and exits with the
// stop's code. exitClaimed decides between it and the command's own way out.
#include "stop_request.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "leftovers.h"

#ifndef _WIN32
#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#endif

namespace {

const int ctrlC = 2, hangup = 1, terminate = 15;  // the POSIX numbers, on both builds
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set from a signal handler");
std::atomic<bool> exitClaimed{false};  // the watchdog or the command: whoever ends the run

// Posted by the first stop, waited on by the watchdog; made before any handler is installed.
// Should the wait itself fail, the watchdog looks at the flag every pollMs instead.
const int pollMs = 20;
#ifdef _WIN32
HANDLE stopPosted = nullptr;
void wakeWatchdog(void) { SetEvent(stopPosted); }
void waitForStop(void) {
  while (!stopRequested())
    if (WaitForSingleObject(stopPosted, INFINITE) == WAIT_FAILED) Sleep(pollMs);
}
#else
sem_t stopPosted;
void wakeWatchdog(void) { sem_post(&stopPosted); }
void waitForStop(void) {
  while (!stopRequested())
    if (sem_wait(&stopPosted) != 0 && errno != EINTR) Sleep(pollMs);
}
#endif

void raiseStop(int number) {
  int none = 0;
  if (stopSignal.compare_exchange_strong(none, number, std::memory_order_relaxed)) wakeWatchdog();
}

#ifdef _WIN32
BOOL WINAPI onConsoleControl(DWORD controlType) {
  switch (controlType) {
    case CTRL_C_EVENT: raiseStop(ctrlC); return TRUE;
    case CTRL_BREAK_EVENT: raiseStop(terminate); return TRUE;
    case CTRL_CLOSE_EVENT: case CTRL_LOGOFF_EVENT: case CTRL_SHUTDOWN_EVENT:
      raiseStop(hangup);
      // Windows ends the process when this returns: give the loop time to clean up.
      Sleep(5000);
      return TRUE;
    default: return FALSE;
  }
}
#else
void onSignal(int number) { raiseStop(number); }
#endif

// "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

void watchdogMain(int graceMs) {
  waitForStop();
  Sleep((DWORD)graceMs);
  if (exitClaimed.exchange(true)) return;
  std::vector<std::string> written, beingWritten;
  removeLeftovers(&written, &beingWritten);
  // What is true on disk: the files already put in place stay, and a rename cut short left its
  // target the old file or the whole new one.
  std::string line = stopReason();
  if (!written.empty())
    line += "; " + listed(written) + (written.size() == 1 ? " was" : " were") + " written whole";
  if (!beingWritten.empty())
    line += "; " + listed(beingWritten) + " may be the old file or the whole new one";
  fprintf(stderr, "plivox: %s\n", line.c_str());
  fflush(stderr);
  _exit(stopExitCode());
}

}  // namespace

void installStopHandler(int graceMs) {
  static bool installed = false;
  if (installed) return;
  installed = true;
#ifdef _WIN32
  stopPosted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
#else
  sem_init(&stopPosted, 0, 0);
#endif
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
#endif
  ignoreWriteSignals();
  std::thread(watchdogMain, graceMs).detach();
}

void ignoreWriteSignals(void) {
#ifndef _WIN32
  // A reader that quits, or a file-size limit, ends a write with EPIPE or EFBIG, which the
  // writer reports in its one line; the signals would end plivox with no word and files left.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#endif
}

bool claimExit(void) { return !exitClaimed.exchange(true); }

bool stopRequested(void) { return stopSignal.load(std::memory_order_relaxed) != 0; }

int stopExitCode(void) { return 128 + stopSignal.load(std::memory_order_relaxed); }

const char* stopReason(void) {
  switch (stopSignal.load(std::memory_order_relaxed)) {
    case ctrlC: return "interrupted";
    case hangup: return "hung up";
    case terminate: return "terminated";
    default: return "stopped";
  }
}
