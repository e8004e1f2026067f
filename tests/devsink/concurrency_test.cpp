// The writer thread, the device's callback thread and the host's calls together: writes,
// canWrite, flush storms, pause toggles, block-limit changes and statistics reads from other
// threads, and close. Meant for ThreadSanitizer; the checks hold on any build.
#include <atomic>
#include <random>
#include <thread>

#include "engine_fixture.h"

namespace {

class ConcurrencyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    seed = std::random_device{}();
    random.seed(seed);
    RecordProperty("seed", static_cast<int>(seed));
  }
  // A thread that completes the device's blocks one by one, as a device at its own pace.
  void startDevice() {
    deviceThread = std::thread([this] {
      while (!stop.load()) {
        if (winsimWaveComplete(1) == 0) std::this_thread::yield();
      }
    });
  }
  // A thread that changes the block limits and reads the statistics, as the dialog does.
  void startDialog() {
    dialogThread = std::thread([this] {
      const int32_t rates[] = {8000, 22050, 44100, 88200, 176400, 384000};
      unsigned i = 0;
      int64_t sink = 0;
      while (!stop.load()) {
        computeBlockLimits(rates[i++ % 6]);
        sink += playbackState.ring.bytesHeld.load() + playbackState.blocksQueued.load() +
                playbackState.ring.bufferSize.load() + outputStatistics.sent.load() +
                outputStatistics.blkMin.load() + outputStatistics.trigDrvDone.load();
        std::this_thread::yield();
      }
      computeBlockLimits(playbackState.bytesPerSecond.load());
      (void)sink;
    });
  }
  void stopThreads() {
    stop.store(true);
    if (deviceThread.joinable()) deviceThread.join();
    if (dialogThread.joinable()) dialogThread.join();
  }
  void TearDown() override {
    stopThreads();
    EngineTest::TearDown();
  }

  unsigned seed = 0;
  std::mt19937 random;
  std::atomic<bool> stop{false};
  std::thread deviceThread, dialogThread;
};

// After a flush the queue is empty on both sides, exactly as flush left it.
void expectEmptyQueue(int round) {
  EXPECT_EQ(playbackState.blocksQueued.load(), 0) << "round " << round;
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 0) << "round " << round;
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 0) << "round " << round;
  EXPECT_EQ(winsimWaveQueued(), 0) << "round " << round;
  EXPECT_EQ(winsimWaveQueuedBytes(), 0u) << "round " << round;
}

TEST_F(ConcurrencyTest, HostCallsAgainstWriterAndDeviceThreads) {
  winsimSetVirtualClock(FALSE);
  liveSettings.bufferMs = 200;  // a small ring wraps often
  ASSERT_GT(outputModule.open(44100, 2, 16), 0);
  startDevice();
  startDialog();

  char chunk[PLIVOX_MAX_WRITE_BYTES];
  for (int i = 0; i < PLIVOX_MAX_WRITE_BYTES; ++i) chunk[i] = static_cast<char>(i);
  std::uniform_int_distribution<int> action(0, 99);
  std::uniform_int_distribution<int> length(1, PLIVOX_MAX_WRITE_BYTES);
  for (int round = 0; round < 20000; ++round) {
    const int what = action(random);
    if (what < 70) {
      const int32_t room = outputModule.canWrite();
      const int32_t n = std::min(room, length(random));
      if (n > 0) outputModule.write(chunk, n);
    } else if (what < 78) {
      outputModule.flush(round);
      expectEmptyQueue(round);
      if (HasFailure()) break;
    } else if (what < 86) {
      outputModule.pause(playbackState.paused.load() ? 0 : 1);
    } else if (what < 92) {
      outputModule.isPlaying();
    } else if (what < 96) {
      outputModule.write(nullptr, 0);
    } else {
      EXPECT_GE(outputModule.getOutputTime(), 0);
      EXPECT_GE(outputModule.getWrittenTime(), 0);
    }
    const int32_t held = playbackState.ring.bytesHeld.load();
    ASSERT_GE(held, 0);
    ASSERT_LE(held, playbackState.ring.bufferSize.load());
  }

  // Played to the end, the two sides agree that nothing is left.
  if (playbackState.paused.load()) outputModule.pause(0);
  ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; })) << "seed " << seed;
  // The writer thread books the last completion under its lock, just after bytesHeld.
  ASSERT_TRUE(eventually([] {
    return winsimWaveQueued() == 0 && playbackState.blocksQueued.load() == 0 &&
           playbackState.ring.bytesQueued.load() == 0;
  })) << "blocksQueued " << playbackState.blocksQueued.load() << ", bytesQueued "
      << playbackState.ring.bytesQueued.load();
  outputModule.close();
  stopThreads();
}

TEST_F(ConcurrencyTest, CloseWhileBlocksAreQueuedOrPaused) {
  winsimSetVirtualClock(FALSE);
  startDevice();
  char chunk[PLIVOX_MAX_WRITE_BYTES] = {};
  std::uniform_int_distribution<int> writes(0, 60);
  for (int round = 0; round < 60; ++round) {
    liveSettings.bufferMs = 100 + 100 * (round % 5);
    ASSERT_GT(outputModule.open(44100, 2, 16), 0) << "round " << round;
    const int count = writes(random);
    for (int i = 0; i < count; ++i) {
      const int32_t n = std::min(outputModule.canWrite(), PLIVOX_MAX_WRITE_BYTES);
      if (n > 0) outputModule.write(chunk, n);
      if (i % 17 == 3) outputModule.pause(1);
      if (i % 17 == 9) outputModule.pause(0);
    }
    outputModule.close();
    ASSERT_EQ(playbackState.deviceHandle.load(), nullptr);
    ASSERT_EQ(playbackState.writer.quitState.load(), 2);
  }
  stopThreads();
}

}  // namespace
