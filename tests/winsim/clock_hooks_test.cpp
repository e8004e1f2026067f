// The virtual clock and the sleep log: a retry loop of Sleep(500) over five seconds runs in no
// real time with exact ticks, polling loops still see other threads progress, and the real
// clock comes back when the virtual one is switched off.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsim_test.h>

#include <atomic>
#include <vector>

namespace {

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    winsimSetVirtualClock(TRUE);
    winsimClearSleepLog();
  }
  void TearDown() override {
    winsimSetVirtualClock(FALSE);
    winsimClearSleepLog();
  }
};

std::vector<DWORD> sleepLog() {
  std::vector<DWORD> log(static_cast<size_t>(winsimSleepLog(NULL, 0)));
  winsimSleepLog(log.data(), static_cast<int>(log.size()));
  return log;
}

TEST_F(VirtualClock, AFiveSecondRetryLoopSleepsTenTimesWithExactTicks) {
  const DWORD start = GetTickCount();
  std::vector<DWORD> ticksSeen;
  while (GetTickCount() - start < 5000) {
    ticksSeen.push_back(GetTickCount() - start);
    Sleep(500);
  }
  EXPECT_EQ(5000u, GetTickCount() - start);
  EXPECT_EQ(std::vector<DWORD>(10, 500), sleepLog());
  const std::vector<DWORD> expectedTicks = {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500};
  EXPECT_EQ(expectedTicks, ticksSeen);
}

TEST_F(VirtualClock, AdvancesOnCommandAndTheLogCopiesAtMostItsCapacity) {
  const DWORD start = GetTickCount();
  winsimAdvanceClock(1234);
  EXPECT_EQ(1234u, GetTickCount() - start);
  EXPECT_EQ(0, winsimSleepLog(NULL, 0)) << "advancing is no sleep";
  Sleep(0);
  Sleep(7);
  Sleep(INFINITE - 1);
  DWORD first[2] = {99, 99};
  EXPECT_EQ(3, winsimSleepLog(first, 2));
  EXPECT_EQ(0u, first[0]);
  EXPECT_EQ(7u, first[1]);
  EXPECT_EQ(1234u + 7u + (INFINITE - 1), GetTickCount() - start) << "the tick wraps as a DWORD";
  winsimClearSleepLog();
  EXPECT_EQ(0, winsimSleepLog(NULL, 0));
}

struct Flag {
  HANDLE go;
  std::atomic<bool> done{false};
};

DWORD WINAPI finishAfterGo(LPVOID parameter) {
  auto* flag = static_cast<Flag*>(parameter);
  WaitForSingleObject(flag->go, INFINITE);
  flag->done = true;
  return 0;
}

TEST_F(VirtualClock, APollingLoopLetsOtherThreadsRun) {
  Flag flag;
  flag.go = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE thread = CreateThread(NULL, 0, finishAfterGo, &flag, 0, NULL);
  ASSERT_TRUE(thread);
  SetEvent(flag.go);
  // Ends only because the other thread gets to run between the virtual sleeps.
  while (!flag.done) Sleep(10);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  CloseHandle(thread);
  CloseHandle(flag.go);
}

TEST(RealClock, ResumesWhenTheVirtualClockIsOffAndStillLogsSleeps) {
  winsimSetVirtualClock(TRUE);
  const DWORD virtualStart = GetTickCount();
  winsimAdvanceClock(1000000);
  const DWORD virtualLater = GetTickCount();
  winsimSetVirtualClock(FALSE);
  winsimClearSleepLog();
  Sleep(1);
  // The virtual clock stood a thousand seconds ahead; the real tick is back behind it.
  EXPECT_LT(GetTickCount() - virtualStart, virtualLater - virtualStart);
  DWORD logged = 0;
  EXPECT_EQ(1, winsimSleepLog(&logged, 1));
  EXPECT_EQ(1u, logged);
  winsimClearSleepLog();
}

}  // namespace
