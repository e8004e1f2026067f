// Ctrl-C: SIGINT reaches the registered handlers as CTRL_C_EVENT on a thread of the stand-in,
// newest handler first, until one returns TRUE; with none taking it, the process ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <signal.h>

namespace {

// Both handlers draw numbers from one shared counter, so the saved numbers show which ran first,
// and an event tells the test when the taker has run. The decliner lets the signal pass on and the
// taker ends the chain. A second round without the decliner reuses these globals, and a death test
// leaves only the decliner in place.
HANDLE called = NULL;
std::atomic<DWORD> handlerThread{0};
std::atomic<int> order{0};
std::atomic<int> declinerSaw{-1};
std::atomic<int> takerSaw{-1};

BOOL WINAPI taker(DWORD type) {
  takerSaw = order.fetch_add(1);
  handlerThread = GetCurrentThreadId();
  if (type == CTRL_C_EVENT) SetEvent(called);
  return TRUE;
}

BOOL WINAPI decliner(DWORD) {
  declinerSaw = order.fetch_add(1);
  return FALSE;
}

TEST(ConsoleCtrl, SigintCallsTheHandlersNewestFirstOnAnotherThread) {
  // Auto-reset: the first wait uses up the signal, so the second wait can only be met by the
  // second raise.
  called = CreateEventA(NULL, FALSE, FALSE, NULL);
  ASSERT_TRUE(SetConsoleCtrlHandler(taker, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(decliner, TRUE));
  ASSERT_EQ(0, raise(SIGINT));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(called, 10000));
  EXPECT_EQ(0, declinerSaw.load());
  EXPECT_EQ(1, takerSaw.load());
  EXPECT_NE(GetCurrentThreadId(), handlerThread.load());

  EXPECT_TRUE(SetConsoleCtrlHandler(decliner, FALSE));
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(decliner, FALSE)) << "no longer registered";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  // Without this reset the taker would draw 2, not 0.
  order = 0;
  declinerSaw = -1;
  ASSERT_EQ(0, raise(SIGINT));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(called, 10000));
  EXPECT_EQ(-1, declinerSaw.load());
  EXPECT_EQ(0, takerSaw.load());
  EXPECT_TRUE(SetConsoleCtrlHandler(taker, FALSE));
  CloseHandle(called);
}

TEST(ConsoleCtrlDeathTest, AnUnhandledCtrlCEndsTheProcess) {
  // Runs the child by starting the test program anew instead of continuing from a bare fork, which
  // matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetConsoleCtrlHandler(decliner, TRUE);
        raise(SIGINT);
        for (;;) Sleep(100);
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
