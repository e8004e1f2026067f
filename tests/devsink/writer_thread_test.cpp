// The WriterThread on its own, with a procedure that records what woke it: wake-ups and
// completions are told apart, stop returns only once the thread has ended, a failed wait ends
// the thread, and signals that cannot all be made leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <winsim_test.h>

#include "writer_thread.h"

namespace {

// Runs a WriterThread with a procedure that counts wake-ups and completions in a shared Recorder
// until writerWait reports quit. The tests create the signals first, then start the thread, and
// stop it before closing the signals, because the thread waits on them. The counters are atomic,
// since the test reads them while the thread runs. The fixture compares live handles and threads
// before and after, so a test that leaves one behind fails at tear-down.
struct Recorder {
  WriterThread writer = {};
  std::atomic<int> wakes{0};
  std::atomic<int> completions{0};
};

DWORD WINAPI recordingProc(LPVOID argument) {
  Recorder& r = *static_cast<Recorder*>(argument);
  for (;;) {
    // A failed wait is reported as quit too, which is how the loop ends without being asked.
    const WriterSignal signal = writerWait(r.writer);
    if (signal == WriterSignal::quit) break;
    (signal == WriterSignal::wake ? r.wakes : r.completions).fetch_add(1);
  }
  writerMarkQuit(r.writer);
  return 0;
}

// The bound is a number of yields, so a condition that is never met fails the test instead of
// hanging it.
bool eventuallyTrue(const std::function<bool()>& condition) {
  for (int i = 0; i < 100000 && !condition(); ++i) Sleep(0);
  return condition();
}

class WriterThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsimKernelReset();
    winsimLiveObjects(&before);
  }
  void TearDown() override {
    winsimKernelReset();
    WinsimLiveObjects after;
    winsimLiveObjects(&after);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.threads, before.threads);
  }
  WinsimLiveObjects before;
};

TEST_F(WriterThreadTest, WakesAndCompletionsReachTheThreadAndStopWaitsForItsEnd) {
  Recorder r;
  ASSERT_TRUE(writerCreateSignals(r.writer));
  ASSERT_TRUE(writerStart(r.writer, recordingProc, &r));
  writerWake(r.writer);
  ASSERT_TRUE(eventuallyTrue([&] { return r.wakes.load() == 1; }));
  // A semaphore keeps its count, so one release of 2 must bring the thread back from its wait
  // twice.
  ReleaseSemaphore(r.writer.doneSemaphore, 2, nullptr);  // two blocks done
  ASSERT_TRUE(eventuallyTrue([&] { return r.completions.load() == 2; }));

  writerStop(r.writer);
  EXPECT_EQ(r.writer.thread.load(), nullptr);
  EXPECT_EQ(r.writer.quitState.load(), 2);
  WinsimLiveObjects live;
  winsimLiveObjects(&live);
  EXPECT_EQ(live.threads, before.threads);  // ended, not merely asked
  writerCloseSignals(r.writer);
  EXPECT_EQ(r.writer.doneSemaphore, nullptr);
  EXPECT_EQ(r.writer.wakeEvent, nullptr);
}

TEST_F(WriterThreadTest, AFailedWaitEndsTheThreadByItself) {
  Recorder r;
  ASSERT_TRUE(writerCreateSignals(r.writer));
  // Armed before the start, so that the thread's first wait is the one that fails.
  winsimKernelFail(WINSIM_KERNEL_WAIT_MULTIPLE, 0, 1);
  ASSERT_TRUE(writerStart(r.writer, recordingProc, &r));
  ASSERT_TRUE(eventuallyTrue([&] { return r.writer.quitState.load() == 2; }));
  EXPECT_EQ(r.wakes.load() + r.completions.load(), 0);  // no spin: it did not wait again
  // The thread has already ended by itself, but stop must still return and give up its handle.
  writerStop(r.writer);
  EXPECT_EQ(r.writer.quitState.load(), 2);
  writerCloseSignals(r.writer);
}

TEST_F(WriterThreadTest, StopGetsThroughALostWakeUp) {
  Recorder r;
  ASSERT_TRUE(writerCreateSignals(r.writer));
  ASSERT_TRUE(writerStart(r.writer, recordingProc, &r));
  // Armed after the start, so that it hits the event that stop sets. If stop relied on that one
  // wake-up, it would wait for a thread that sleeps on.
  winsimKernelFail(WINSIM_KERNEL_SET_EVENT, 0, 1);
  writerStop(r.writer);
  EXPECT_EQ(r.writer.quitState.load(), 2);
  writerCloseSignals(r.writer);
}

TEST_F(WriterThreadTest, WhatCannotBeMadeLeavesNothingBehind) {
  // Whichever signal is refused, the other must not stay behind.
  for (WinsimKernelCall refused : {WINSIM_KERNEL_CREATE_SEMAPHORE, WINSIM_KERNEL_CREATE_EVENT}) {
    Recorder r;
    winsimKernelFail(refused, 0, 1);
    EXPECT_FALSE(writerCreateSignals(r.writer)) << refused;
    EXPECT_EQ(r.writer.doneSemaphore, nullptr);
    EXPECT_EQ(r.writer.wakeEvent, nullptr);
  }
  Recorder r;
  ASSERT_TRUE(writerCreateSignals(r.writer));
  winsimKernelFail(WINSIM_KERNEL_CREATE_THREAD, 0, 1);
  EXPECT_FALSE(writerStart(r.writer, recordingProc, &r));
  writerStop(r.writer);  // nothing to stop
  writerCloseSignals(r.writer);
}

}  // namespace
