// The writer thread's lifetime and signals (see writer_thread.h). Runs on the player's thread
// (create, start, stop, release), any thread (wake) and the writer thread itself (wait, quit).
// quitState is the only shared word; the handles are set before the thread starts and cleared
// after it has ended.
#include "writer_thread.h"

static constexpr LONG semaphoreMaximum = 256;
// How long stop waits for the thread between two wake-ups: a wake-up that was lost (a failed
// SetEvent) is sent again instead of waiting for ever.
static constexpr DWORD stopWaitMs = 500;
static constexpr DWORD quitPollMs = 70;

bool writerCreateSignals(WriterThread& writer) {
  writer.doneSemaphore = CreateSemaphoreA(nullptr, 0, semaphoreMaximum, nullptr);
  writer.wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (writer.doneSemaphore != nullptr && writer.wakeEvent != nullptr) return true;
  writerCloseSignals(writer);
  return false;
}

bool writerStart(WriterThread& writer, LPTHREAD_START_ROUTINE procedure, LPVOID argument) {
  writer.quitState.store(0);
  DWORD threadId;
  writer.thread.store(CreateThread(nullptr, 0, procedure, argument, 0, &threadId));
  return writer.thread.load() != nullptr;
}

void writerStop(WriterThread& writer) {
  const HANDLE thread = writer.thread.load();
  if (thread == nullptr) return;
  // A thread that has ended by itself (its wait failed) keeps its 2.
  int32_t running = 0;
  writer.quitState.compare_exchange_strong(running, 1, std::memory_order_acq_rel);
  for (;;) {
    SetEvent(writer.wakeEvent);
    const DWORD waited = WaitForSingleObject(thread, stopWaitMs);
    if (waited == WAIT_OBJECT_0) break;
    if (waited == WAIT_FAILED) {
      // The handle cannot be waited on: fall back on the thread's own last word.
      while (writer.quitState.load(std::memory_order_acquire) != 2) Sleep(quitPollMs);
      break;
    }
    // Not ended yet: a lost wake-up is made good by a second signal of either kind.
    ReleaseSemaphore(writer.doneSemaphore, 1, nullptr);
  }
  CloseHandle(thread);
  writer.thread.store(nullptr);
}

void writerCloseSignals(WriterThread& writer) {
  if (writer.doneSemaphore != nullptr) CloseHandle(writer.doneSemaphore);
  if (writer.wakeEvent != nullptr) CloseHandle(writer.wakeEvent);
  writer.doneSemaphore = nullptr;
  writer.wakeEvent = nullptr;
}

void writerWake(WriterThread& writer) {
  if (writer.wakeEvent != nullptr) SetEvent(writer.wakeEvent);
}

WriterSignal writerWait(WriterThread& writer) {
  const HANDLE waitList[2] = {writer.doneSemaphore, writer.wakeEvent};
  const DWORD signalled = WaitForMultipleObjects(2, waitList, FALSE, INFINITE);
  if (writerQuitAsked(writer)) return WriterSignal::quit;
  if (signalled == WAIT_OBJECT_0) return WriterSignal::completion;
  if (signalled == WAIT_OBJECT_0 + 1) return WriterSignal::wake;
  return WriterSignal::quit;  // WAIT_FAILED: waiting again would spin
}

bool writerQuitAsked(const WriterThread& writer) {
  return writer.quitState.load(std::memory_order_acquire) != 0;
}

void writerMarkQuit(WriterThread& writer) {
  writer.quitState.store(2, std::memory_order_release);
}

void writerDiscardCompletions(WriterThread& writer) {
  while (WaitForSingleObject(writer.doneSemaphore, 0) == WAIT_OBJECT_0) {
  }
}
