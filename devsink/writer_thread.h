// WriterThread: the thread that feeds the device, with its two signals and its quit handshake.
// `doneSemaphore` counts completed device blocks (the device callback releases it, maximum
// 256); `wakeEvent` (auto-reset) asks the thread to look for work; `quitState` is 0 while it
// runs, 1 once stop has asked it to quit, 2 once it has quit. The player's thread creates,
// starts, stops and releases it (open and close, one at a time); any thread may wake it; the
// thread itself waits through writerWait. stop returns only when the thread's handle is
// signalled, so that nothing the thread may still touch is freed before it has ended.
#pragma once
#include <stdint.h>
#include <atomic>

#include <windows.h>

struct WriterThread {
  HANDLE doneSemaphore;             // created first: the device needs it at open
  HANDLE wakeEvent;
  std::atomic<HANDLE> thread;       // null while none runs; read by applyThreadPriority
  std::atomic<int32_t> quitState;   // 0 running, 1 asked to quit, 2 has quit
};

// What woke the thread: a completed block, a wake-up, or the end (quit asked, or a wait that
// failed: the thread cannot wait any more and ends cleanly).
enum class WriterSignal { completion, wake, quit };

// Creates doneSemaphore and wakeEvent; false, with neither left, if either cannot be made.
bool writerCreateSignals(WriterThread& writer);
// Starts the thread on `procedure`; false (nothing running) if it cannot be created.
bool writerStart(WriterThread& writer, LPTHREAD_START_ROUTINE procedure, LPVOID argument);
// Asks the thread to quit, wakes it and waits until it has ended; closes its handle.
void writerStop(WriterThread& writer);
// Closes the two signals (after writerStop, and after the device that releases the semaphore
// is closed).
void writerCloseSignals(WriterThread& writer);

void writerWake(WriterThread& writer);
// The thread's one wait: on both signals, the semaphore first, with no time-out.
WriterSignal writerWait(WriterThread& writer);
bool writerQuitAsked(const WriterThread& writer);
// The thread's last act before it returns.
void writerMarkQuit(WriterThread& writer);
// Takes every completion counted so far (flush: they belong to blocks that are gone).
void writerDiscardCompletions(WriterThread& writer);
