// devsink's host operations, writer thread and device callback against the stand-in's virtual
// device, whose blocks complete only when the test says so.
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "engine_fixture.h"
#include "mul_div64.h"

namespace {

constexpr int32_t cdBufferSize = 352256;  // 2000 ms of 176400 bytes per second, in whole KiB

// Blocks the writer thread has written and not yet seen completed.
int32_t queuedBlocks() { return playbackState.blocksQueued.load(); }

// Waits until the device holds `blocks` blocks and the writer thread has counted them (its
// bookkeeping follows the device's waveOutWrite).
::testing::AssertionResult sentBlocks(int32_t blocks) {
  if (!winsimWaveWaitQueued(blocks, 10000))
    return ::testing::AssertionFailure() << "the device holds " << winsimWaveQueued() << " blocks, not " << blocks;
  if (!eventually([&] { return queuedBlocks() == blocks; }))
    return ::testing::AssertionFailure() << "blocksQueued is " << queuedBlocks() << ", not " << blocks;
  return ::testing::AssertionSuccess();
}

// Writes `count` stream bytes that stay below every minimum, then drains them: exactly one
// block of `count` bytes (at most maxBlockBytes) goes out.
void sendOneBlock(int64_t* next, int64_t count) {
  writeStream(next, count);
  outputModule.isPlaying();
}

std::string playedBytes() {
  std::string bytes(winsimWavePlayed(nullptr, 0), '\0');
  bytes.resize(winsimWavePlayed(&bytes[0], bytes.size()));
  return bytes;
}

std::string streamBytes(int64_t from, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  for (int64_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = streamByte(from + i);
  return bytes;
}

// The first index at which two byte strings differ, for a readable failure.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  const size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i)
    if (actual[i] != expected[i])
      return ::testing::AssertionFailure()
             << "first difference at byte " << i << ": " << int(uint8_t(actual[i])) << " instead of "
             << int(uint8_t(expected[i]));
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size();
  return ::testing::AssertionSuccess();
}

// Completes every queued block until the host's isPlaying says the stream is over.
void playToEnd() {
  ASSERT_TRUE(eventually([] {
    winsimWaveComplete(32);
    return outputModule.isPlaying() == 0;
  }));
}

TEST(OutputModuleRecord, GetterAndFixedFields) {
  OutputModule* module = plivoxGetOutModule();
  ASSERT_EQ(module, &outputModule);
  EXPECT_EQ(module->version, PLIVOX_OUT_VERSION);
  EXPECT_EQ(module->id, 69);
  EXPECT_STREQ(module->description, "waveOut 2.02+.001 (*REBUILD*)");
  module->libraryInstance = reinterpret_cast<HINSTANCE>(0x777);
  EXPECT_EQ(plivoxGetOutModule(), module);
  EXPECT_EQ(module->libraryInstance, reinterpret_cast<HINSTANCE>(0x777));
  module->libraryInstance = nullptr;

  char text[256];
  formatAboutText(text);
  EXPECT_EQ(std::string(text).rfind("waveOut 2.02+.001 (*REBUILD*)\n", 0), 0u) << text;
  const std::string tail = "\nBuilt on Mar  1 2000 at 09:35:36";
  ASSERT_GT(strlen(text), tail.size());
  EXPECT_EQ(std::string(text).substr(strlen(text) - tail.size()), tail);
  EXPECT_EQ(std::count(text, text + strlen(text), '\n'), 2);
}

TEST(MulDiv64, RoundsHalfAwayFromZeroLikeMulDiv) {
  const struct {
    int64_t a, b, c, expected;
  } cases[] = {
      {1, 1, 2, 1},   {-1, 1, 2, -1},  {3, 1, 2, 2},   {5, 1, 4, 1},   {6, 1, 4, 2},
      {-6, 1, 4, -2}, {7, 1, -2, -4},  {1, 2, 3, 1},   {1, 1, 3, 0},   {5, 5, 0, -1},
      {INT64_MAX, 2, 3, -1},  // product beyond 64 bits
      {2540192768LL, 1000, 176400, 14400186},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mulDiv64(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;

  // Within 32 bits it agrees with the platform's MulDiv.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> any(-100000000, 100000000);
  std::uniform_int_distribution<int32_t> divisor(1, 400000);
  for (int i = 0; i < 10000; ++i) {
    const int32_t a = any(random), b = any(random) % 2000, c = divisor(random) * (i % 2 ? 1 : -1);
    ASSERT_EQ(narrowLikeMulDiv(mulDiv64(a, b, c)), MulDiv(a, b, c))
        << a << " * " << b << " / " << c << " (seed " << seed << ")";
  }
}

TEST_F(EngineTest, OpenSizesTheRingAndCloseReturnsToZero) {
  const struct {
    int32_t rate, channels, bits, bufferMs;
    int32_t bytesPerSecond, bufferSize, latency;
  } cases[] = {
      {44100, 2, 16, 2000, 176400, cdBufferSize, 1997},
      {8000, 1, 8, 50, 8000, 4096, 512},  // 400 bytes round down to 0: the 4096 floor
      {8000, 1, 8, 2000, 8000, 15360, 1920},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    liveSettings.bufferMs = c.bufferMs;
    ASSERT_EQ(outputModule.open(c.rate, c.channels, c.bits), c.latency);
    EXPECT_EQ(playbackState.bytesPerSecond.load(), c.bytesPerSecond);
    EXPECT_EQ(playbackState.ring.bufferSize.load(), c.bufferSize);
    EXPECT_EQ(playbackState.prebufferBytes.load(), c.bufferSize / 4);
    EXPECT_EQ(outputModule.canWrite(), c.bufferSize);
    EXPECT_NE(playbackState.deviceHandle.load(), nullptr);

    outputModule.close();
    EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
    EXPECT_EQ(playbackState.ring.bufferBase, nullptr);
    EXPECT_EQ(playbackState.ring.bufferSize.load(), 0);
    EXPECT_EQ(playbackState.writer.thread.load(), nullptr);
    EXPECT_EQ(playbackState.writer.quitState.load(), 2);
    EXPECT_EQ(playbackState.bytesPerSecond.load(), c.bytesPerSecond);  // kept after close
    EXPECT_EQ(playbackState.bitsPerSample.load(), c.bits);
    EXPECT_EQ(playbackState.channels.load(), c.channels);
  }
}

TEST_F(EngineTest, BusyDeviceIsTriedElevenTimes) {
  const struct {
    int failures;
    MMRESULT code;
    int attempts, sleeps;
    bool opens;
  } cases[] = {
      {10, MMSYSERR_ALLOCATED, 11, 10, true},
      {11, MMSYSERR_ALLOCATED, 11, 10, false},
      {1, MMSYSERR_BADDEVICEID, 1, 0, false},  // any other error ends the attempts at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    winsimWaveClearLog();
    winsimClearSleepLog();
    winsimClearMessageBoxes();
    winsimWaveFail(WINSIM_WAVE_OPEN, c.failures, c.code);
    const int32_t result = outputModule.open(44100, 2, 16);
    DWORD sleeps[32];
    const int sleepCount = winsimSleepLog(sleeps, 32);
    EXPECT_EQ(callCount(WINSIM_WAVE_OPEN), c.attempts);
    ASSERT_EQ(sleepCount, c.sleeps);
    for (int i = 0; i < sleepCount; ++i) EXPECT_EQ(sleeps[i], 500u);
    if (c.opens) {
      EXPECT_EQ(result, 1997);
      EXPECT_EQ(winsimMessageBoxCount(), 0);
      outputModule.close();
      continue;
    }
    EXPECT_EQ(result, -1);
    ASSERT_EQ(winsimMessageBoxCount(), 1);
    WinsimMessageBox box;
    ASSERT_TRUE(winsimMessageBoxAt(0, &box));
    char expected[512];
    waveOutGetErrorTextA(c.code, expected, sizeof expected);
    EXPECT_STREQ(box.text, expected);
    EXPECT_STREQ(box.caption, "waveOut 2.02+.001 (*REBUILD*)");
    EXPECT_EQ(box.owner, testMainWindow);
    EXPECT_EQ(box.type, MB_ICONERROR);
    EXPECT_EQ(playbackState.ring.bufferBase, nullptr);
    EXPECT_EQ(playbackState.writer.doneSemaphore, nullptr);
    EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
    outputModule.close();  // harmless after a failed open
  }
}

TEST_F(EngineTest, RingThatCannotBeAllocatedIsReportedBeforeAnythingIsCreated) {
  winsimFailGlobalAlloc(1);
  EXPECT_EQ(outputModule.open(44100, 2, 16), -1);
  ASSERT_EQ(winsimMessageBoxCount(), 1);
  WinsimMessageBox box;
  ASSERT_TRUE(winsimMessageBoxAt(0, &box));
  EXPECT_STREQ(box.text, "Error allocating buffer");
  EXPECT_STREQ(box.caption, "waveOut 2.02+.001 (*REBUILD*)");
  EXPECT_EQ(box.owner, testMainWindow);
  EXPECT_EQ(box.type, MB_ICONERROR);
  EXPECT_EQ(callCount(WINSIM_WAVE_OPEN), 0);
  EXPECT_EQ(playbackState.ring.bufferBase, nullptr);
  EXPECT_EQ(playbackState.writer.doneSemaphore, nullptr);
  EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
  EXPECT_EQ(outputModule.open(44100, 2, 16), 1997);
}

// A refused prepare or write costs nothing: the slot is free again, no counter moves, the bytes
// stay unsent at readPos, and the next wake-up sends them from the same place.
TEST_F(EngineTest, RefusedPrepareOrWriteLeavesTheBytesUnsent) {
  for (WinsimWaveCall refused : {WINSIM_WAVE_PREPARE, WINSIM_WAVE_WRITE}) {
    SCOPED_TRACE(refused);
    ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
    winsimWaveClearLog();
    winsimWaveFail(refused, 1, MMSYSERR_NOMEM);
    int64_t next = 0;
    sendOneBlock(&next, 32768);
    auto failed = [&] {
      std::vector<WinsimWaveLogEntry> log(64);
      log.resize(static_cast<size_t>(winsimWaveLog(log.data(), 64)));
      for (const WinsimWaveLogEntry& entry : log)
        if (entry.call == refused && entry.result == MMSYSERR_NOMEM) return true;
      return false;
    };
    ASSERT_TRUE(eventually(failed));
    outputModule.isPlaying();  // the next wake-up
    ASSERT_TRUE(sentBlocks(1));

    EXPECT_EQ(writtenBlocks(), std::vector<DWORD>{32768});
    EXPECT_EQ(writtenBlockData(), std::vector<const void*>{playbackState.ring.bufferBase});
    EXPECT_EQ(playbackState.slots[0].lpData, playbackState.ring.bufferBase);  // slot 0 was free again
    EXPECT_EQ(playbackState.slots[1].dwFlags, 0u);
    EXPECT_EQ(playbackState.ring.bytesQueued.load(), 32768);
    EXPECT_EQ(outputStatistics.blkCount.load(), 1);
    EXPECT_EQ(outputStatistics.sent.load(), 32768);
    EXPECT_EQ(winsimMessageBoxCount(), 0);
    EXPECT_EQ(callCount(WINSIM_WAVE_PREPARE), 2);
    EXPECT_EQ(callCount(WINSIM_WAVE_UNPREPARE), refused == WINSIM_WAVE_WRITE ? 1 : 0);
    playToEnd();
    EXPECT_TRUE(sameBytes(playedBytes(), streamBytes(0, 32768)));
    outputModule.close();
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_ON_COMMAND);
  }
}

TEST_F(EngineTest, PrebufferingThenMinimumBlocks) {
  liveSettings.bufferMs = 1000;       // a 176128-byte ring: 44032 bytes of prebuffer
  liveSettings.maxBlockSize = 65536;  // long enough blocks that the first shows the prebuffer
  ASSERT_EQ(outputModule.open(44100, 2, 16), 998);
  EXPECT_EQ(playbackState.prebufferBytes.load(), 44032);
  int64_t next = 0;
  writeStream(&next, 44031);  // one byte short: nothing may go out
  writeStream(&next, 1);
  ASSERT_TRUE(sentBlocks(1));
  EXPECT_EQ(writtenBlocks(), std::vector<DWORD>{44032});
  EXPECT_EQ(writtenBlockData(), std::vector<const void*>{playbackState.ring.bufferBase});
  EXPECT_EQ(playbackState.prebufferBytes.load(), 0);

  // From then on the minimum block is the smaller of half the ring and minBlockBytes.
  writeStream(&next, 32767);
  writeStream(&next, 1);
  ASSERT_TRUE(sentBlocks(2));
  EXPECT_EQ(writtenBlocks(), (std::vector<DWORD>{44032, 32768}));
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 44032 + 32768);
}

TEST_F(EngineTest, FlushEmptiesEverythingAndPrebuffersAnEighth) {
  liveSettings.maxBlockSize = 65536;  // so that the first block shows the prebuffer size
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  writeStream(&next, 88064);
  ASSERT_TRUE(sentBlocks(1));
  EXPECT_EQ(writtenBlocks(), std::vector<DWORD>{65536});

  winsimAdvanceClock(250);
  outputModule.flush(30000);
  EXPECT_EQ(playbackState.writtenPosition.load(), 5292000);
  EXPECT_EQ(playbackState.playedPosition.load(), 5292000);
  EXPECT_EQ(outputModule.getWrittenTime(), 30000);
  EXPECT_EQ(outputModule.getOutputTime(), 30000);  // nothing at the device: nothing to add
  EXPECT_EQ(winsimWaveQueued(), 0);
  EXPECT_EQ(queuedBlocks(), 0);
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 0);
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 0);
  EXPECT_EQ(playbackState.ring.readPos, playbackState.ring.bufferBase);
  EXPECT_EQ(playbackState.ring.writePos, playbackState.ring.bufferBase);
  for (const BlockSlot& slot : playbackState.slots) EXPECT_EQ(slot.dwFlags, 0u);
  EXPECT_EQ(playbackState.prebufferBytes.load(), 44032);
  EXPECT_EQ(outputStatistics.read.load(), 0);

  winsimWaveClearLog();
  writeStream(&next, 40960);
  writeStream(&next, 3072);
  ASSERT_TRUE(sentBlocks(1));
  EXPECT_EQ(writtenBlocks(), std::vector<DWORD>{44032});
}

TEST_F(EngineTest, BlockStopsAtTheEndOfTheRing) {
  liveSettings.bufferMs = 802;  // 141312 bytes: four 32768-byte blocks leave 10240 to the end
  ASSERT_EQ(outputModule.open(44100, 2, 16), 801);
  ASSERT_EQ(playbackState.ring.bufferSize.load(), 4 * 32768 + 10240);
  int64_t next = 0;
  writeStream(&next, 4 * 32768);
  ASSERT_TRUE(sentBlocks(4));
  ASSERT_EQ(winsimWaveComplete(4), 4);
  ASSERT_TRUE(eventually([] { return queuedBlocks() == 0; }));

  winsimWaveClearLog();
  writeStream(&next, 32768);  // 10240 bytes to the end, the rest from bufferBase
  ASSERT_TRUE(sentBlocks(1));
  writeStream(&next, 10240);
  ASSERT_TRUE(sentBlocks(2));
  EXPECT_EQ(writtenBlocks(), (std::vector<DWORD>{10240, 32768}));
  EXPECT_EQ(writtenBlockData(), (std::vector<const void*>{playbackState.ring.bufferBase + 131072,
                                                          playbackState.ring.bufferBase}));
  playToEnd();
  EXPECT_TRUE(sameBytes(playedBytes(), streamBytes(0, next)));
}

TEST_F(EngineTest, DrainingSendsAShortRemainderAsOneBlock) {
  for (int64_t length : {1, 4095}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
    winsimWaveClearLog();
    int64_t next = 0;
    writeStream(&next, length);
    EXPECT_EQ(outputModule.isPlaying(), 1);
    ASSERT_TRUE(sentBlocks(1));
    EXPECT_EQ(writtenBlocks(), std::vector<DWORD>{DWORD(length)});
    ASSERT_EQ(winsimWaveComplete(1), 1);
    ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; }));
    EXPECT_EQ(playbackState.draining.load(), 1);  // set even by the call that returns 0
    outputModule.close();
  }
}

TEST_F(EngineTest, EndOfDataWritesDrainAndStoreNothing) {
  char data[16] = {};
  const struct {
    char* data;
    int32_t length;
  } cases[] = {{nullptr, 100}, {data, 0}, {data, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
    int64_t next = 0;
    writeStream(&next, 8192);
    const int32_t trigWrt = outputStatistics.trigWrt.load();
    EXPECT_EQ(outputModule.write(c.data, c.length), 0);
    ASSERT_TRUE(sentBlocks(1));  // the remainder goes out at once
    EXPECT_EQ(playbackState.draining.load(), 1);
    EXPECT_EQ(playbackState.ring.bytesHeld.load(), 8192);
    EXPECT_EQ(playbackState.writtenPosition.load(), 8192);
    EXPECT_EQ(outputStatistics.read.load(), 8192);
    EXPECT_EQ(outputStatistics.trigWrt.load(), trigWrt);
    writeStream(&next, 1);  // data clears draining again
    EXPECT_EQ(playbackState.draining.load(), 0);
    outputModule.close();
  }
}

TEST_F(EngineTest, LoweredMaxBlocksWaitsButReclaimsHigherSlots) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  writeStream(&next, 8 * 32768);
  ASSERT_TRUE(sentBlocks(8));
  writeStream(&next, 65536);  // unsent, held back by the limit

  liveSettings.maxBlocks = 2;  // as the dialog's slider does
  computeBlockLimits(playbackState.bytesPerSecond.load());
  for (int done = 1; done <= 6; ++done) {
    ASSERT_EQ(winsimWaveComplete(1), 1);
    ASSERT_TRUE(eventually([&] { return queuedBlocks() == 8 - done; }));
  }
  EXPECT_EQ(outputStatistics.played.load(), 6 * 32768);  // slots 2..5 were reclaimed too
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(playbackState.slots[slot].dwFlags, 0u) << slot;

  ASSERT_EQ(winsimWaveComplete(1), 1);  // one below the limit: one block goes out
  ASSERT_TRUE(sentBlocks(2));
  const std::vector<const void*> data = writtenBlockData();
  ASSERT_EQ(data.size(), 9u);  // nothing was sent while 2 or more were queued
  EXPECT_EQ(data[8], playbackState.ring.bufferBase + 8 * 32768);
  EXPECT_EQ(playbackState.slots[0].lpData, playbackState.ring.bufferBase + 8 * 32768);
}

TEST_F(EngineTest, PauseCallsTheDeviceOnlyOnChange) {
  EXPECT_EQ(outputModule.pause(1), 0);  // no device: nothing happens
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  winsimWaveClearLog();
  EXPECT_EQ(outputModule.pause(1), 0);
  EXPECT_EQ(outputModule.pause(1), 1);
  EXPECT_EQ(callCount(WINSIM_WAVE_PAUSE), 1);
  EXPECT_TRUE(winsimWavePaused());
  EXPECT_EQ(outputModule.pause(0), 1);
  EXPECT_EQ(outputModule.pause(0), 0);
  EXPECT_EQ(callCount(WINSIM_WAVE_RESTART), 1);
  EXPECT_FALSE(winsimWavePaused());
}

TEST_F(EngineTest, CompletionsAreReclaimedWhilePausedButNothingIsSent) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  sendOneBlock(&next, 32768);
  ASSERT_TRUE(sentBlocks(1));
  // A device that cannot pause keeps completing blocks while devsink is paused.
  winsimWaveFail(WINSIM_WAVE_PAUSE, 1, MMSYSERR_NOTSUPPORTED);
  winsimWaveClearLog();
  ASSERT_EQ(outputModule.pause(1), 0);
  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return queuedBlocks() == 0; }));
  EXPECT_EQ(playbackState.playedPosition.load(), 32768);
  EXPECT_EQ(outputStatistics.played.load(), 32768);
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 0);
  writeStream(&next, 40960);  // enough for a block; the writer thread wakes and must not send

  ASSERT_EQ(outputModule.pause(0), 1);
  ASSERT_TRUE(sentBlocks(1));
  EXPECT_EQ(writtenBlocks(), std::vector<DWORD>{32768});
  EXPECT_EQ(callCount(WINSIM_WAVE_RESTART), 1);
  // The log shows no block between the pause and the restart.
  std::vector<WinsimWaveLogEntry> log(64);
  log.resize(static_cast<size_t>(winsimWaveLog(log.data(), 64)));
  for (const WinsimWaveLogEntry& entry : log) {
    if (entry.call == WINSIM_WAVE_RESTART) break;
    EXPECT_NE(entry.call, WINSIM_WAVE_WRITE);
  }
}

// The played position interpolates between completions by real time, but never beyond the
// audio at the device: it stands still while idle, paused or after the end of the stream.
TEST_F(EngineTest, OutputTimeNeverRunsAheadOfThePlayedAudio) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  EXPECT_EQ(outputModule.getOutputTime(), 0);
  winsimAdvanceClock(1500);
  EXPECT_EQ(outputModule.getOutputTime(), 0);  // nothing written: nothing plays

  int64_t next = 0;
  sendOneBlock(&next, 32768);
  ASSERT_TRUE(sentBlocks(1));
  EXPECT_EQ(outputModule.getOutputTime(), 0);  // the device starts now
  winsimAdvanceClock(100);
  EXPECT_EQ(outputModule.getOutputTime(), 100);
  winsimAdvanceClock(2000);
  EXPECT_EQ(outputModule.getOutputTime(), 186);  // the one block queued is 185.76 ms long
  writeStream(&next, 32768);
  ASSERT_TRUE(sentBlocks(2));
  EXPECT_EQ(outputModule.getOutputTime(), 372);  // two blocks at the device: 371.52 ms

  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return playbackState.playedPosition.load() == 32768; }));
  EXPECT_EQ(outputModule.getOutputTime(), 186);  // from the completion on, by real time again
  winsimAdvanceClock(100);
  EXPECT_EQ(outputModule.getOutputTime(), 286);

  // Paused, the position stays where it stood, and runs on from there after the resume.
  outputModule.pause(1);
  EXPECT_EQ(outputModule.getOutputTime(), 286);
  winsimAdvanceClock(5000);
  EXPECT_EQ(outputModule.getOutputTime(), 286);
  outputModule.pause(0);
  EXPECT_EQ(outputModule.getOutputTime(), 286);
  winsimAdvanceClock(50);
  EXPECT_EQ(outputModule.getOutputTime(), 336);
  EXPECT_EQ(outputModule.getWrittenTime(), 372);  // 65536 bytes

  // After the end of the stream it equals the written position, however long it waits.
  playToEnd();
  winsimAdvanceClock(5000);
  EXPECT_EQ(outputModule.getOutputTime(), 372);
  EXPECT_EQ(outputModule.getWrittenTime(), 372);
}

TEST_F(EngineTest, RefusedCloseIsReportedAndEverythingIsReleased) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  sendOneBlock(&next, 32768);
  ASSERT_TRUE(sentBlocks(1));
  const HWAVEOUT device = playbackState.deviceHandle.load();
  winsimWaveFail(WINSIM_WAVE_CLOSE, 1, MMSYSERR_ERROR);
  outputModule.close();

  ASSERT_EQ(winsimMessageBoxCount(), 1);
  WinsimMessageBox box;
  ASSERT_TRUE(winsimMessageBoxAt(0, &box));
  EXPECT_STREQ(box.text, "Error closing sound device.");
  EXPECT_STREQ(box.caption, "waveOut 2.02+.001 (*REBUILD*)");
  EXPECT_EQ(box.owner, testMainWindow);
  EXPECT_EQ(box.type, MB_OK);
  EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
  EXPECT_EQ(playbackState.ring.bufferBase, nullptr);
  EXPECT_EQ(playbackState.ring.bufferSize.load(), 0);
  EXPECT_EQ(playbackState.writer.doneSemaphore, nullptr);
  EXPECT_EQ(playbackState.writer.wakeEvent, nullptr);
  EXPECT_EQ(playbackState.writer.thread.load(), nullptr);
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 0);
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 0);
  EXPECT_EQ(queuedBlocks(), 0);
  EXPECT_EQ(playbackState.writtenPosition.load(), 0);
  EXPECT_EQ(outputStatistics.sent.load(), 0);
  EXPECT_EQ(outputStatistics.blkMin.load(), blkMinResetValue);
  // The device that refused stays open at the platform; release it for the next case.
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  // A new stream opens normally.
  EXPECT_EQ(outputModule.open(44100, 2, 16), 1997);
}

TEST_F(EngineTest, StatisticsAfterAResetAndAfterOneBlock) {
  outputStatistics.sent.store(5);
  outputStatistics.blkMin.store(7);
  resetStatistics();
  EXPECT_EQ(outputStatistics.blkMin.load(), blkMinResetValue);
  EXPECT_EQ(outputStatistics.sent.load(), 0);
  EXPECT_EQ(outputStatistics.blkSum.load(), 0);
  EXPECT_EQ(outputStatistics.blkCount.load(), 0);

  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  for (int i = 0; i < 3; ++i) outputModule.canWrite();  // nothing queued: each one wakes
  EXPECT_EQ(outputStatistics.trigAux.load(), 3);
  int64_t next = 0;
  sendOneBlock(&next, 32768);  // 4 writes, each with fewer than maxBlocks queued
  ASSERT_TRUE(sentBlocks(1));
  EXPECT_EQ(outputStatistics.blkMin.load(), 32768);
  EXPECT_EQ(outputStatistics.blkMax.load(), 32768);
  EXPECT_EQ(outputStatistics.blkLast.load(), 32768);
  EXPECT_EQ(outputStatistics.blkCount.load(), 1);
  EXPECT_EQ(outputStatistics.blkSum.load(), 32768);
  EXPECT_EQ(outputStatistics.sent.load(), 32768);
  EXPECT_EQ(outputStatistics.read.load(), 32768);
  EXPECT_EQ(outputStatistics.trigWrt.load(), 4);
  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return outputStatistics.played.load() == 32768; }));
  EXPECT_GE(outputStatistics.trigDrvDone.load(), 1);
  EXPECT_GE(outputStatistics.trigDrvWake.load(), 1);
}

TEST_F(EngineTest, WriteTakesAtMost8192BytesAndNeverOverrunsTheRing) {
  liveSettings.bufferMs = 50;
  ASSERT_EQ(outputModule.open(8000, 1, 8), 512);  // a 4096-byte ring, 2048-byte blocks
  char* const base = playbackState.ring.bufferBase;
  int64_t next = 0;
  std::string expected;
  // Writes `length` stream bytes, of which the ring is expected to take `taken`.
  auto writeExpecting = [&](int32_t length, int32_t taken) {
    const std::string chunk = streamBytes(next, length);
    next += length;
    const int32_t heldBefore = playbackState.ring.bytesHeld.load();
    EXPECT_EQ(outputModule.write(const_cast<char*>(chunk.data()), length), 0);
    EXPECT_EQ(playbackState.ring.bytesHeld.load() - heldBefore, taken) << "write of " << length;
    expected += chunk.substr(0, static_cast<size_t>(taken));
  };

  writeExpecting(3000, 3000);
  ASSERT_TRUE(sentBlocks(1));
  writeExpecting(1096, 1096);  // ends exactly at the end of the ring
  EXPECT_EQ(playbackState.ring.writePos, base);
  ASSERT_TRUE(sentBlocks(2));
  EXPECT_EQ(outputModule.canWrite(), 0);
  writeExpecting(100, 0);  // the device holds the whole ring: nothing fits
  EXPECT_EQ(outputStatistics.read.load(), 4096);
  EXPECT_EQ(playbackState.writtenPosition.load(), 4096);

  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return outputModule.canWrite() == 2048; }));
  writeExpecting(10000, 2048);  // cut to PLIVOX_MAX_WRITE_BYTES, then to the room
  ASSERT_TRUE(sentBlocks(2));
  ASSERT_EQ(winsimWaveComplete(2), 2);
  ASSERT_TRUE(eventually([] { return outputModule.canWrite() == 4096; }));
  writeExpecting(3000, 3000);  // crosses the end: 2048 bytes there, 952 from bufferBase
  EXPECT_EQ(playbackState.ring.writePos, base + 952);

  playToEnd();
  EXPECT_TRUE(sameBytes(playedBytes(), expected));
}

TEST_F(EngineTest, CallsWithoutAnOpenDeviceAreHarmless) {
  char data[64] = {};
  winsimWaveClearLog();
  EXPECT_EQ(outputModule.write(data, sizeof data), 0);
  EXPECT_EQ(outputModule.write(nullptr, 0), 0);
  EXPECT_EQ(outputModule.canWrite(), 0);
  EXPECT_EQ(outputModule.isPlaying(), 0);
  EXPECT_EQ(outputModule.pause(1), 0);
  outputModule.flush(1000);
  outputModule.close();
  EXPECT_EQ(winsimWaveLog(nullptr, 0), 0);
  EXPECT_EQ(winsimMessageBoxCount(), 0);
  EXPECT_EQ(playbackState.draining.load(), 0);
  EXPECT_EQ(outputStatistics.read.load(), 0);
  EXPECT_EQ(outputStatistics.trigAux.load(), 0);

  // A second open while a device is open fails and leaves the first as it was.
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  writeStream(&next, 1000);
  const HWAVEOUT device = playbackState.deviceHandle.load();
  char* const base = playbackState.ring.bufferBase;
  EXPECT_EQ(outputModule.open(8000, 1, 8), -1);
  EXPECT_EQ(callCount(WINSIM_WAVE_OPEN), 1);
  EXPECT_EQ(playbackState.deviceHandle.load(), device);
  EXPECT_EQ(playbackState.ring.bufferBase, base);
  EXPECT_EQ(playbackState.bytesPerSecond.load(), 176400);
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 1000);
  EXPECT_EQ(winsimMessageBoxCount(), 0);
}

TEST_F(EngineTest, FormatWithoutAByteRateIsRefused) {
  for (int32_t bits : {0, 4}) {
    EXPECT_EQ(outputModule.open(44100, 2, bits), -1) << bits;
    EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
    EXPECT_EQ(playbackState.ring.bufferBase, nullptr);
  }
  EXPECT_EQ(winsimMessageBoxCount(), 2);
  EXPECT_EQ(callCount(WINSIM_WAVE_OPEN), 0);
}

TEST_F(EngineTest, PlayedBytesEqualWrittenBytesInOrder) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  const struct {
    int32_t rate, channels, bits;
    int64_t length;
    int32_t chunk;
  } cases[] = {{44100, 2, 16, 1000003, 5000}, {8000, 1, 8, 48001, 777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
    ASSERT_GT(outputModule.open(c.rate, c.channels, c.bits), 0);
    int64_t next = 0;
    while (next < c.length) {
      const int64_t n = std::min<int64_t>(c.chunk, c.length - next);
      ASSERT_TRUE(eventually([&] { return outputModule.canWrite() >= n; }));
      writeStream(&next, n);
    }
    ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; }));
    EXPECT_TRUE(sameBytes(playedBytes(), streamBytes(0, c.length)));
    outputModule.close();
  }
}

TEST_F(EngineTest, FlushInMidStreamDropsWhatWasNotPlayed) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  sendOneBlock(&next, 32768);
  ASSERT_TRUE(sentBlocks(1));
  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return queuedBlocks() == 0; }));
  writeStream(&next, 40960);
  ASSERT_TRUE(sentBlocks(1));  // queued, and cut off by the flush
  outputModule.flush(0);
  const int64_t resumeAt = next;
  writeStream(&next, 10000);
  playToEnd();
  EXPECT_TRUE(sameBytes(playedBytes(), streamBytes(0, 32768) + streamBytes(resumeAt, 10000)));
}

TEST_F(EngineTest, PositionsBeyond32BitsKeepTheirTimes) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  outputModule.flush(4 * 3600 * 1000);  // 2540160000 bytes, past 2^31
  EXPECT_EQ(playbackState.playedPosition.load(), 2540160000LL);
  EXPECT_EQ(outputModule.getWrittenTime(), 14400000);
  EXPECT_EQ(outputModule.getOutputTime(), 14400000);
  outputStatistics.read.store(INT32_MAX);
  int64_t next = 0;
  writeStream(&next, 44032);
  ASSERT_TRUE(sentBlocks(1));
  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return queuedBlocks() == 0; }));
  EXPECT_EQ(outputModule.getOutputTime(), 14400186);  // 2540192768 bytes
  EXPECT_EQ(outputModule.getWrittenTime(), 14400250);  // 2540204032 bytes
  EXPECT_EQ(outputStatistics.read.load(), int64_t(INT32_MAX) + 44032);
}

TEST_F(EngineTest, StreamCrossing2To31BytesPlaysOnWithSteadyTimes) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  outputModule.flush(12173900);  // 2147475960 bytes: 7688 below 2^31
  int32_t lastTime = outputModule.getOutputTime();
  int64_t next = 0;
  while (next < 1000000) {
    ASSERT_TRUE(eventually([] { return outputModule.canWrite() >= 8192; }));
    writeStream(&next, 8192);
    const int32_t now = outputModule.getOutputTime();
    ASSERT_GE(now, lastTime) << "after " << next << " bytes";
    lastTime = now;
  }
  ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; }));
  EXPECT_EQ(playbackState.playedPosition.load(), 2147475960LL + next);
  EXPECT_EQ(outputModule.getOutputTime(), narrowLikeMulDiv(mulDiv64(2147475960LL + next, 1000, 176400)));
  EXPECT_EQ(outputModule.getWrittenTime(), outputModule.getOutputTime());
}

}  // namespace

namespace {

// A device that refuses every block ends the stream visibly instead of holding the player for
// ever; refusals that stop in time do not. A flush tries the device again.
TEST_F(EngineTest, DeviceThatRefusesForGoodEndsTheStreamWithOneMessage) {
  for (WinsimWaveCall refused : {WINSIM_WAVE_PREPARE, WINSIM_WAVE_WRITE}) {
    SCOPED_TRACE(refused);
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
    winsimClearMessageBoxes();
    ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
    int64_t next = 0;

    // Refusals in quick succession, then the device takes the block: nothing is lost.
    winsimWaveFail(refused, 5, MMSYSERR_NOMEM);
    writeStream(&next, 4000);
    ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; }));
    EXPECT_EQ(winsimMessageBoxCount(), 0);
    EXPECT_EQ(winsimWavePlayed(nullptr, 0), 4000u);

    // Refusals that last: the stream ends once the device has refused for the whole limit.
    winsimWaveFail(refused, 1 << 30, MMSYSERR_NOMEM);
    writeStream(&next, 4000);
    ASSERT_TRUE(eventually([] {
      winsimAdvanceClock(100);
      return outputModule.isPlaying() == 0;
    }));
    ASSERT_EQ(winsimMessageBoxCount(), 1);
    WinsimMessageBox box;
    ASSERT_TRUE(winsimMessageBoxAt(0, &box));
    char text[512];
    waveOutGetErrorTextA(MMSYSERR_NOMEM, text, sizeof text);
    EXPECT_STREQ(box.text, text);
    EXPECT_STREQ(box.caption, "waveOut 2.02+.001 (*REBUILD*)");
    EXPECT_EQ(box.type, MB_ICONERROR);
    // From now on the stream's bytes are dropped: the player runs to its end without waiting.
    EXPECT_EQ(outputModule.canWrite(), playbackState.ring.bufferSize.load());
    writeStream(&next, 8192);
    EXPECT_EQ(outputModule.canWrite(), playbackState.ring.bufferSize.load());
    EXPECT_EQ(outputModule.isPlaying(), 0);
    EXPECT_EQ(outputModule.getWrittenTime(), narrowLikeMulDiv(mulDiv64(next, 1000, 176400)));
    EXPECT_LE(outputModule.getOutputTime(), outputModule.getWrittenTime());
    EXPECT_EQ(winsimMessageBoxCount(), 1);
    EXPECT_EQ(winsimWavePlayed(nullptr, 0), 4000u);

    // A seek tries the device again: once it takes blocks, the stream plays.
    winsimWaveFail(refused, 0, MMSYSERR_NOMEM);
    outputModule.flush(0);
    const int64_t from = next;
    writeStream(&next, 3000);
    ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; }));
    EXPECT_EQ(winsimWavePlayed(nullptr, 0), 7000u);
    std::string bytes(7000, '\0');
    winsimWavePlayed(&bytes[0], bytes.size());
    EXPECT_EQ(bytes.substr(4000), streamBytes(from, 3000));
    outputModule.close();
    EXPECT_EQ(winsimMessageBoxCount(), 1);
  }
}

// A device that stays paused because its restart failed would hold its blocks for ever.
TEST_F(EngineTest, FailedRestartEndsTheStreamInsteadOfStallingIt) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  writeStream(&next, 88064 + 32768);
  ASSERT_TRUE(eventually([] { return winsimWaveQueued() >= 1; }));
  outputModule.pause(1);
  winsimWaveFail(WINSIM_WAVE_RESTART, 1, MMSYSERR_NOMEM);
  EXPECT_EQ(outputModule.pause(0), 1);
  EXPECT_EQ(playbackState.paused.load(), 0);
  EXPECT_EQ(winsimMessageBoxCount(), 1);
  ASSERT_TRUE(eventually([] { return outputModule.isPlaying() == 0; }));
  EXPECT_EQ(winsimWaveQueued(), 0);
  EXPECT_FALSE(winsimWavePaused());
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 0);
  EXPECT_EQ(playbackState.blocksQueued.load(), 0);
}

// A device that stays paused because its restart failed, and that cannot be reset either,
// keeps its blocks for ever: the stream ends all the same, whether or not a flush whose reset
// failed came before the resume. The blocks stay held (their bytes are not reused) and the
// position stands still until a seek finds the device willing again.
TEST_F(EngineTest, DeviceLeftPausedWithItsBlocksEndsTheStream) {
  for (const bool flushFirst : {false, true}) {
    SCOPED_TRACE(flushFirst ? "flush while paused" : "no flush");
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_ON_COMMAND);
    winsimClearMessageBoxes();
    ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
    int64_t next = 0;
    sendOneBlock(&next, 4000);
    ASSERT_TRUE(sentBlocks(1));
    winsimAdvanceClock(10);
    ASSERT_EQ(outputModule.pause(1), 0);
    winsimWaveFail(WINSIM_WAVE_RESET, 1 << 30, MMSYSERR_NOMEM);
    winsimWaveFail(WINSIM_WAVE_RESTART, 1 << 30, MMSYSERR_NOMEM);
    if (flushFirst) {
      outputModule.flush(1000);
      writeStream(&next, 2000);
    }
    const int32_t pausedAt = outputModule.getOutputTime();
    EXPECT_EQ(pausedAt, flushFirst ? 1000 - 23 + 10 : 10);  // 4000 bytes are 22.68 ms

    ASSERT_EQ(outputModule.pause(0), 1);
    ASSERT_TRUE(eventually([] {
      winsimWaveComplete(32);
      return outputModule.isPlaying() == 0;
    }));
    EXPECT_EQ(winsimMessageBoxCount(), 1);
    EXPECT_EQ(winsimWaveQueued(), 1);
    EXPECT_EQ(outputModule.canWrite(), cdBufferSize - 4000);  // the device may still read them
    winsimAdvanceClock(500);
    EXPECT_EQ(outputModule.getOutputTime(), pausedAt);
    EXPECT_LE(outputModule.getOutputTime(), outputModule.getWrittenTime());

    // A seek tries the device again; once it restarts, a new stream plays to its end.
    winsimWaveFail(WINSIM_WAVE_RESET, 0, MMSYSERR_NOERROR);
    winsimWaveFail(WINSIM_WAVE_RESTART, 0, MMSYSERR_NOERROR);
    outputModule.flush(0);
    EXPECT_FALSE(winsimWavePaused());
    const int64_t from = next;
    writeStream(&next, 3000);
    playToEnd();
    const std::string played = playedBytes();
    ASSERT_GE(played.size(), 3000u);
    EXPECT_TRUE(sameBytes(played.substr(played.size() - 3000), streamBytes(from, 3000)));
    EXPECT_EQ(outputModule.canWrite(), cdBufferSize);
    outputModule.close();
  }
}

// Each position is rounded to whole milliseconds on its own: the played one, interpolated
// over the audio at the device, must not round past the written one.
TEST_F(EngineTest, OutputTimeNeverRoundsPastTheWrittenTime) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  sendOneBlock(&next, 100);  // 0.57 ms, rounded up to 1
  ASSERT_TRUE(sentBlocks(1));
  ASSERT_EQ(winsimWaveComplete(1), 1);
  ASSERT_TRUE(eventually([] { return playbackState.playedPosition.load() == 100; }));
  sendOneBlock(&next, 100);  // 200 bytes written: 1.13 ms, rounded down to 1
  ASSERT_TRUE(sentBlocks(1));
  winsimAdvanceClock(50);
  EXPECT_EQ(outputModule.getWrittenTime(), 1);
  EXPECT_EQ(outputModule.getOutputTime(), 1);
}

// CD audio, 186368 bytes written: five blocks of 32768 at the device, the rest unsent.
void openWithFiveBlocksSent() {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  writeStream(&next, 88064 + 3 * 32768);
  ASSERT_TRUE(sentBlocks(5));
}

// A flush whose reset fails cannot take back the blocks the device holds: they stay counted,
// play out and are reclaimed as usual, and no count goes negative.
TEST_F(EngineTest, FlushWithAFailedResetKeepsTheQueuedBlocksCounted) {
  ASSERT_NO_FATAL_FAILURE(openWithFiveBlocksSent());
  const int32_t queued = playbackState.ring.bytesQueued.load();
  const int32_t blocks = playbackState.blocksQueued.load();
  // One block has played but is not yet reclaimed (the writer thread waits for the lock).
  EnterCriticalSection(playbackLock());
  ASSERT_EQ(winsimWaveComplete(1), 1);
  winsimWaveFail(WINSIM_WAVE_RESET, 1, MMSYSERR_NOMEM);
  outputModule.flush(1000);
  LeaveCriticalSection(playbackLock());
  ASSERT_TRUE(eventually([&] { return playbackState.blocksQueued.load() == blocks - 1; }));
  const int32_t firstBlock = queued - playbackState.ring.bytesQueued.load();
  EXPECT_EQ(firstBlock, 32768);
  ASSERT_EQ(winsimWaveComplete(32), blocks - 1);
  ASSERT_TRUE(eventually([] { return playbackState.blocksQueued.load() == 0; }));
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 0);
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 0);
  EXPECT_EQ(outputModule.getOutputTime(), 1000);  // the played-out blocks bring it there
  EXPECT_EQ(outputModule.canWrite(), cdBufferSize);
  EXPECT_EQ(outputModule.isPlaying(), 0);
}

// The same without a block in between: the counts are those of before the flush.
TEST_F(EngineTest, FlushWithAFailedResetKeepsEveryQueuedBlock) {
  ASSERT_NO_FATAL_FAILURE(openWithFiveBlocksSent());
  const int32_t queued = playbackState.ring.bytesQueued.load();
  const int32_t blocks = playbackState.blocksQueued.load();
  winsimWaveFail(WINSIM_WAVE_RESET, 1, MMSYSERR_NOMEM);
  outputModule.flush(1000);
  EXPECT_EQ(playbackState.blocksQueued.load(), blocks);
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), queued);
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), queued);  // the unsent bytes are gone
  EXPECT_EQ(outputModule.canWrite(), cdBufferSize - queued);
  EXPECT_EQ(outputModule.getWrittenTime(), 1000);
  EXPECT_LE(outputModule.getOutputTime(), 1000);

  ASSERT_EQ(winsimWaveComplete(32), blocks);
  ASSERT_TRUE(eventually([] { return playbackState.blocksQueued.load() == 0; }));
  EXPECT_EQ(playbackState.ring.bytesHeld.load(), 0);
  EXPECT_EQ(playbackState.ring.bytesQueued.load(), 0);
  EXPECT_EQ(outputModule.getOutputTime(), 1000);  // the played-out blocks bring it there
  EXPECT_EQ(outputModule.canWrite(), cdBufferSize);
}

// A device that close had to keep (its reset failed, so it would not close while it held
// blocks) is let go of by quit, so that nothing of it outlives the library.
TEST_F(EngineTest, QuitLetsGoOfADeviceThatCloseKept) {
  WinsimLiveObjects before;
  winsimLiveObjects(&before);
  ASSERT_NO_FATAL_FAILURE(openWithFiveBlocksSent());
  winsimWaveFail(WINSIM_WAVE_RESET, 1, MMSYSERR_NOMEM);
  outputModule.close();
  ASSERT_NE(playbackState.keptDevice, nullptr);
  winsimClearMessageBoxes();  // "Error closing sound device."
  outputModule.quit();
  EXPECT_EQ(playbackState.keptDevice, nullptr);
  EXPECT_EQ(playbackState.keptBuffer, nullptr);
  WinsimLiveObjects after;
  winsimLiveObjects(&after);
  EXPECT_EQ(after.waveDevices, before.waveDevices);
  EXPECT_EQ(after.globalBlocks, before.globalBlocks);
  EXPECT_EQ(after.handles, before.handles);
}

// A seek to a point before the end of the blocks that a failed reset left at the device: the
// time shows 0 while they play out, never less.
TEST_F(EngineTest, SeekBeforeTheBlocksAFailedResetLeftNeverShowsANegativeTime) {
  ASSERT_NO_FATAL_FAILURE(openWithFiveBlocksSent());
  const int32_t blocks = playbackState.blocksQueued.load();
  winsimWaveFail(WINSIM_WAVE_RESET, 1, MMSYSERR_NOMEM);
  outputModule.flush(0);
  EXPECT_EQ(outputModule.getOutputTime(), 0);
  winsimAdvanceClock(300);
  EXPECT_EQ(outputModule.getOutputTime(), 0);
  ASSERT_EQ(winsimWaveComplete(2), 2);
  ASSERT_TRUE(eventually([&] { return playbackState.blocksQueued.load() == blocks - 2; }));
  EXPECT_EQ(outputModule.getOutputTime(), 0);
  ASSERT_EQ(winsimWaveComplete(32), blocks - 2);
  ASSERT_TRUE(eventually([] { return playbackState.blocksQueued.load() == 0; }));
  EXPECT_EQ(outputModule.getOutputTime(), 0);
  EXPECT_EQ(outputModule.getWrittenTime(), 0);
}

}  // namespace

namespace {

// Near 2^31 ms (24.8 days) the interpolated position is summed in 64 bits: no signed overflow,
// and a time that no longer fits is -1, as MulDiv gives for the written time.
TEST_F(EngineTest, OutputTimeNear2To31MillisecondsDoesNotOverflow) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  outputModule.flush(INT32_MAX - 150);
  int64_t next = 0;
  sendOneBlock(&next, 32768);
  ASSERT_TRUE(sentBlocks(1));
  winsimAdvanceClock(100);
  EXPECT_EQ(outputModule.getOutputTime(), INT32_MAX - 50);
  winsimAdvanceClock(100);
  EXPECT_EQ(outputModule.getOutputTime(), -1);
  EXPECT_EQ(outputModule.getWrittenTime(), -1);  // 185.76 ms past the flush
}

}  // namespace
