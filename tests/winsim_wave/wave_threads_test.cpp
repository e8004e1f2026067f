// Threads around the stand-in's waveOut: callbacks that call back in (write, reset, and a
// refused close), waiting for a writer thread's queue, and a writer racing pauses and resets
// with every block accounted for exactly once (run it under TSan).
#include <atomic>

#include "wave_fixture.h"

namespace {

TEST_F(WaveHooks, ACallbackMayWriteTheNextBlock) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  open();
  Block& first = prepared(32);
  Block& second = prepared(32);
  deliveries.context = &second;
  deliveries.onDone = [](HWAVEOUT device, WAVEHDR* header, Deliveries* self) {
    Block* next = (Block*)self->context;
    if (header != &next->header) {
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &next->header, sizeof(WAVEHDR)));
    }
  };
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &first.header, sizeof(WAVEHDR)));
  ASSERT_TRUE(deliveries.waitDone(2));
  EXPECT_EQ((std::vector<WAVEHDR*>{&first.header, &second.header}), deliveries.doneHeaders());
}

TEST_F(WaveHooks, AResetFromTheCallbackReturnsAndACloseIsRefused) {
  open();
  written(16);
  written(16);
  std::atomic<MMRESULT> resetResult{99}, closeResult{99};
  static std::atomic<MMRESULT>* results[2];
  results[0] = &resetResult;
  results[1] = &closeResult;
  deliveries.onDone = [](HWAVEOUT device, WAVEHDR*, Deliveries* self) {
    if (self->context) return;  // only from the first completion
    self->context = self;
    results[0]->store(waveOutReset(device));
    results[1]->store(waveOutClose(device));
  };
  ASSERT_EQ(1, winsimWaveComplete(1));
  EXPECT_EQ(MMSYSERR_NOERROR, resetResult.load());
  EXPECT_EQ((MMRESULT)MMSYSERR_HANDLEBUSY, closeResult.load());
  // The reset's own completion follows the callback that asked for it.
  ASSERT_TRUE(deliveries.waitDone(2));
  EXPECT_EQ(0, winsimWaveQueued());
}

TEST_F(WaveHooks, RealTimePlayCutByResetGoesOnWithTheNextBlock) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_REAL_TIME);
  open(0, pcmFormat(1, 8, 8000));
  Block& long1 = written(80000);  // ten seconds: cut off long before its end
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(device));
  EXPECT_EQ((std::vector<WAVEHDR*>{&long1.header}), deliveries.doneHeaders());

  // The device still plays: a paused one holds the next block until the restart.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  Block& shortBlock = written(160);
  EXPECT_EQ(1, winsimWaveQueued());
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(device));
  ASSERT_TRUE(deliveries.waitDone(2));
  EXPECT_EQ(&shortBlock.header, deliveries.doneHeaders().back());
  EXPECT_EQ(0u, winsimWavePlayed(nullptr, 0)) << "only the virtual devices keep what they played";
}

TEST_F(WaveHooks, WaitQueuedSeesAnotherThreadsWrites) {
  open();
  Block& a = prepared(8);
  Block& b = prepared(8);
  std::thread writer([&] {
    waveOutWrite(device, &a.header, sizeof(WAVEHDR));
    waveOutWrite(device, &b.header, sizeof(WAVEHDR));
  });
  EXPECT_TRUE(winsimWaveWaitQueued(2, 10000));
  writer.join();
  EXPECT_FALSE(winsimWaveWaitQueued(1, 0));
}

TEST_F(WaveHooks, AWriterRacingPausesAndResetsGetsEachBlockBackOnce) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  open();
  constexpr int slots = 4;
  constexpr int rounds = 400;
  for (int i = 0; i < slots; ++i) prepared(64);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    // Like a player's writer thread: reclaim done slots by their flags, write free ones.
    for (int round = 0; round < rounds; ++round) {
      for (auto& block : blocks) {
        WAVEHDR& h = block->header;
        const DWORD flags = __atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE);
        if (flags & WHDR_INQUEUE) continue;
        if (waveOutWrite(device, &h, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) ++written;
      }
      std::this_thread::yield();
    }
    stop = true;
  });
  while (!stop) {
    waveOutPause(device);
    waveOutReset(device);
    waveOutRestart(device);
  }
  writer.join();
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(device));
  EXPECT_EQ(written.load(), deliveries.done());
  for (auto& block : blocks)
    EXPECT_EQ((DWORD)(WHDR_PREPARED | WHDR_DONE), block->header.dwFlags);
}

}  // namespace
