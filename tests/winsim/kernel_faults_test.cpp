// The stand-in's failure injection for kernel calls and its live-object counts.
#include <gtest/gtest.h>

#include <functional>

#include <windows.h>
#include <mmsystem.h>
#include <winsim_test.h>
#include <winsim_wave.h>

namespace {

// Plans failures for kernel and wave calls by a skip count and a failure count, then checks which
// calls fail and what the live-object counters say. The kernel state is reset around each test, so
// a planned failure cannot reach the next one. One test runs a table of call kinds through the
// same four-step pattern; the others compare counter snapshots taken before, during and after
// objects exist, as differences from the first snapshot.
class KernelFaults : public ::testing::Test {
 protected:
  void SetUp() override { winsimKernelReset(); }
  void TearDown() override { winsimKernelReset(); }
};

DWORD WINAPI returnSeven(LPVOID) { return 7; }

TEST_F(KernelFaults, EachKindFailsAfterItsSkipAndCountsEveryCall) {
  // Starts at zero and is brought back to zero by the release case, so the later wait cases time
  // out on it at once.
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 4, nullptr);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(semaphore && event);
  const struct {
    WinsimKernelCall call;
    std::function<bool()> succeeds;
  } cases[] = {
      {WINSIM_KERNEL_CREATE_EVENT, [] {
         HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
         return h && CloseHandle(h);
       }},
      {WINSIM_KERNEL_SET_EVENT, [&] { return SetEvent(event) != FALSE; }},
      {WINSIM_KERNEL_CREATE_SEMAPHORE, [] {
         HANDLE h = CreateSemaphoreA(nullptr, 0, 1, nullptr);
         return h && CloseHandle(h);
       }},
      {WINSIM_KERNEL_RELEASE_SEMAPHORE, [&] {
         // The wait takes back the count just released, so repeated successes never pile up
         // towards the maximum of 4. A refused release skips the wait.
         return ReleaseSemaphore(semaphore, 1, nullptr) &&
                WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0;
       }},
      {WINSIM_KERNEL_CREATE_THREAD, [] {
         HANDLE h = CreateThread(nullptr, 0, returnSeven, nullptr, 0, nullptr);
         return h && WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && CloseHandle(h);
       }},
      {WINSIM_KERNEL_WAIT_SINGLE, [&] { return WaitForSingleObject(semaphore, 0) != WAIT_FAILED; }},
      {WINSIM_KERNEL_WAIT_MULTIPLE, [&] {
         const HANDLE both[2] = {semaphore, event};
         // A timeout counts as success here, as does finding the event still set by the earlier
         // SetEvent case; only WAIT_FAILED means the call was refused.
         return WaitForMultipleObjects(2, both, FALSE, 0) != WAIT_FAILED;
       }},
      {WINSIM_KERNEL_GLOBAL_ALLOC, [] {
         HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
         GlobalFree(block);
         return block != nullptr;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    winsimKernelReset();
    // Skip 1, then fail 2: call 1 works, calls 2 and 3 fail, call 4 works.
    winsimKernelFail(c.call, 1, 2);
    EXPECT_TRUE(c.succeeds());   // skipped
    EXPECT_FALSE(c.succeeds());  // the two failures
    EXPECT_FALSE(c.succeeds());
    EXPECT_TRUE(c.succeeds());   // and then as before
    // Refused calls count too, since two of the four probes failed.
    EXPECT_GE(winsimKernelCalls(c.call), 4);
  }
  CloseHandle(semaphore);
  CloseHandle(event);
}

TEST_F(KernelFaults, LiveObjectsCountWhatIsMadeUntilItIsReleased) {
  WinsimLiveObjects before, during, after;
  winsimLiveObjects(&before);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 100);
  // The thread blocks on the event, so it is sure to be alive when the second snapshot is taken.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(e, INFINITE); }, event, 0,
      nullptr);
  ASSERT_TRUE(event && block && thread);
  winsimLiveObjects(&during);
  // Two handles, the event and the thread; the memory block has its own counter.
  EXPECT_EQ(during.handles, before.handles + 2);
  EXPECT_EQ(during.threads, before.threads + 1);
  EXPECT_EQ(during.globalBlocks, before.globalBlocks + 1);

  SetEvent(event);
  // The thread must have ended before the last snapshot, or it could still be counted as live.
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
  GlobalFree(block);
  GlobalFree(nullptr);  // frees nothing, counts nothing
  winsimLiveObjects(&after);
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.globalBlocks, before.globalBlocks);

  // A refused create leaves nothing behind either.
  winsimKernelFail(WINSIM_KERNEL_CREATE_THREAD, 0, 1);
  EXPECT_EQ(CreateThread(nullptr, 0, returnSeven, nullptr, 0, nullptr), nullptr);
  winsimLiveObjects(&after);
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.threads, before.threads);
}

TEST_F(KernelFaults, WaveDevicesCountAndWaveFailuresSkip) {
  winsimWaveReset();
  winsimWaveSetCompletion(WINSIM_COMPLETE_ON_COMMAND);
  WinsimLiveObjects before, open;
  winsimLiveObjects(&before);
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  winsimLiveObjects(&open);
  EXPECT_EQ(open.waveDevices, before.waveDevices + 1);

  // Skip 1, fail 1: the second of the three pauses returns the given error, and all three are
  // counted.
  winsimWaveFailAfter(WINSIM_WAVE_PAUSE, 1, 1, MMSYSERR_NOMEM);
  EXPECT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutPause(device), (MMRESULT)MMSYSERR_NOMEM);
  EXPECT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
  EXPECT_EQ(winsimWaveCalls(WINSIM_WAVE_PAUSE), 3);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  winsimLiveObjects(&open);
  EXPECT_EQ(open.waveDevices, before.waveDevices);
  winsimWaveReset();
}

}  // namespace
