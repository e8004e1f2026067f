// The fault matrix: every kernel and waveOut call that open, write (through the writer thread it
// wakes), flush, pause and close make is made to fail in turn, one case per call site. Every
// case plays one stream through the operation under test and checks that nothing crashed or
// hung (each host call must return within a bound), that the counts agree with the slots,
// that nothing is left behind once the device is closed (the stand-in's live-object counts),
// and that the next stream plays byte for byte.
#include <future>
#include <string>

#include "engine_fixture.h"

namespace {

enum class Op { open, write, flush, pause, close };

enum class Outcome {
  fails,          // open returns -1 after one message; nothing was made
  playsOn,        // no message; the stream plays as if nothing had happened
  streamEnds,     // one message; isPlaying reaches 0, the unsent bytes dropped
  closeReports,   // close shows "Error closing sound device." and still releases everything
  memoryKept,     // close keeps the ring for a device that still holds blocks
};

struct FaultCase {
  const char* name;
  Op op;
  bool wave;       // a waveOut call (WinsimWaveCall), else a kernel call (WinsimKernelCall)
  int call;
  Outcome outcome;
};

const FaultCase faultCases[] = {
    {"OpenRingMemory", Op::open, false, WINSIM_KERNEL_GLOBAL_ALLOC, Outcome::fails},
    {"OpenSemaphore", Op::open, false, WINSIM_KERNEL_CREATE_SEMAPHORE, Outcome::fails},
    {"OpenEvent", Op::open, false, WINSIM_KERNEL_CREATE_EVENT, Outcome::fails},
    {"OpenDevice", Op::open, true, WINSIM_WAVE_OPEN, Outcome::fails},
    {"OpenDeviceVolume", Op::open, true, WINSIM_WAVE_SET_VOLUME, Outcome::playsOn},
    {"OpenThread", Op::open, false, WINSIM_KERNEL_CREATE_THREAD, Outcome::fails},
    {"WriteWake", Op::write, false, WINSIM_KERNEL_SET_EVENT, Outcome::playsOn},
    {"WriterWait", Op::write, false, WINSIM_KERNEL_WAIT_MULTIPLE, Outcome::streamEnds},
    {"WriterPrepare", Op::write, true, WINSIM_WAVE_PREPARE, Outcome::playsOn},
    {"WriterWrite", Op::write, true, WINSIM_WAVE_WRITE, Outcome::playsOn},
    {"WriterUnprepare", Op::write, true, WINSIM_WAVE_UNPREPARE, Outcome::playsOn},
    {"FlushReset", Op::flush, true, WINSIM_WAVE_RESET, Outcome::playsOn},
    {"FlushUnprepare", Op::flush, true, WINSIM_WAVE_UNPREPARE, Outcome::playsOn},
    {"FlushDiscardCompletions", Op::flush, false, WINSIM_KERNEL_WAIT_SINGLE, Outcome::playsOn},
    {"PauseDevice", Op::pause, true, WINSIM_WAVE_PAUSE, Outcome::playsOn},
    {"PauseResumeWake", Op::pause, false, WINSIM_KERNEL_SET_EVENT, Outcome::playsOn},
    {"PauseRestart", Op::pause, true, WINSIM_WAVE_RESTART, Outcome::streamEnds},
    {"CloseWake", Op::close, false, WINSIM_KERNEL_SET_EVENT, Outcome::playsOn},
    {"CloseWaitForThread", Op::close, false, WINSIM_KERNEL_WAIT_SINGLE, Outcome::playsOn},
    {"CloseReset", Op::close, true, WINSIM_WAVE_RESET, Outcome::memoryKept},
    {"CloseUnprepare", Op::close, true, WINSIM_WAVE_UNPREPARE, Outcome::playsOn},
    {"CloseDevice", Op::close, true, WINSIM_WAVE_CLOSE, Outcome::closeReports},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Runs a host call on a thread of its own and fails the test (and the program) if it does not
// return within the bound: a hang is a failure, not a stuck test run.
void bounded(const char* what, const std::function<void()>& call) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread caller(std::move(task));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return";
    std::abort();
  }
  caller.join();
}

std::string played() {
  std::string bytes(winsimWavePlayed(nullptr, 0), '\0');
  bytes.resize(winsimWavePlayed(&bytes[0], bytes.size()));
  return bytes;
}

std::string stream(int64_t from, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  for (int64_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = streamByte(from + i);
  return bytes;
}

// The counts of the ring and of the slots agree, read under the writer thread's lock.
::testing::AssertionResult countsAgree() {
  EnterCriticalSection(playbackLock());
  const Ring& ring = playbackState.ring;
  int prepared = 0;
  int64_t preparedBytes = 0;
  for (const BlockSlot& slot : playbackState.slots) {
    if (!(slotFlags(slot) & WHDR_PREPARED)) continue;
    ++prepared;
    preparedBytes += slot.dwBufferLength;
  }
  const int32_t queued = ring.bytesQueued.load(), held = ring.bytesHeld.load();
  const int32_t blocks = playbackState.blocksQueued.load();
  LeaveCriticalSection(playbackLock());
  if (queued < 0 || queued > held || held > ring.bufferSize.load() || blocks != prepared ||
      queued != preparedBytes)
    return ::testing::AssertionFailure()
           << "bytesQueued " << queued << ", bytesHeld " << held << ", blocksQueued " << blocks
           << ", prepared slots " << prepared << " of " << preparedBytes << " bytes";
  return ::testing::AssertionSuccess();
}

class FaultMatrix : public EngineTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    winsimKernelReset();
    winsimLiveObjects(&baseline);
  }
  void TearDown() override {
    winsimKernelReset();
    EngineTest::TearDown();
  }
  void arm(Op op) {
    const FaultCase& c = GetParam();
    if (c.op != op) return;
    if (c.wave) winsimWaveFail(static_cast<WinsimWaveCall>(c.call), 1, MMSYSERR_NOMEM);
    else winsimKernelFail(static_cast<WinsimKernelCall>(c.call), 0, 1);
  }
  void completeAll() {
    ASSERT_TRUE(eventually([] {
      winsimWaveComplete(32);
      return outputModule.isPlaying() == 0;
    }));
  }
  ::testing::AssertionResult nothingLeft() {
    WinsimLiveObjects now;
    winsimLiveObjects(&now);
    if (now.handles == baseline.handles && now.threads == baseline.threads &&
        now.globalBlocks == baseline.globalBlocks && now.waveDevices == baseline.waveDevices)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "left: " << now.handles - baseline.handles << " handles, "
           << now.threads - baseline.threads << " threads, "
           << now.globalBlocks - baseline.globalBlocks << " memory blocks, "
           << now.waveDevices - baseline.waveDevices << " devices";
  }
  WinsimLiveObjects baseline;
};

TEST_P(FaultMatrix, NoCrashNoHangNothingLeftAndTheNextStreamPlays) {
  const FaultCase& c = GetParam();
  int32_t latency = 0;
  arm(Op::open);
  bounded("open", [&] { latency = outputModule.open(44100, 2, 16); });
  if (c.outcome == Outcome::fails) {
    EXPECT_EQ(latency, -1);
    EXPECT_EQ(winsimMessageBoxCount(), 1);
    EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
  } else {
    ASSERT_EQ(latency, 1997);
    int64_t next = 0;
    arm(Op::write);
    bounded("write", [&] { writeStream(&next, 88064 + 2 * 32768); });
    bool ended = false;
    if (c.outcome == Outcome::streamEnds && c.op == Op::write) {
      bounded("isPlaying", [&] { ended = eventually([] { return outputModule.isPlaying() == 0; }); });
      EXPECT_TRUE(ended);
    } else {
      // A player keeps asking for room; a refused block is retried at such a wake-up.
      ASSERT_TRUE(eventually([] {
        outputModule.canWrite();
        return winsimWaveQueued() >= 2;
      }));
      ASSERT_EQ(winsimWaveComplete(1), 1);
      ASSERT_TRUE(eventually([] { return outputStatistics.played.load() == 32768; }));
      arm(Op::pause);
      bounded("pause", [] { outputModule.pause(1); });
      bounded("resume", [] { outputModule.pause(0); });
      if (c.outcome == Outcome::streamEnds) {
        bounded("isPlaying", [&] { ended = eventually([] { return outputModule.isPlaying() == 0; }); });
        EXPECT_TRUE(ended);
      }
    }
    EXPECT_TRUE(countsAgree());
    if (!ended) {
      arm(Op::flush);
      bounded("flush", [] { outputModule.flush(1000); });
      EXPECT_TRUE(countsAgree());
      const int64_t second = next;
      bounded("write", [&] { writeStream(&next, 48000); });
      if (c.op != Op::close) {
        bounded("drain", [&] { completeAll(); });
        // What played is the start of the first stream (up to where flush cut it, or where
        // the blocks that flush could not take back ended) and then the whole second one.
        const std::string all = played();
        const std::string after = stream(second, 48000);
        ASSERT_GE(all.size(), 32768 + after.size());
        const size_t before = all.size() - after.size();
        EXPECT_EQ(all.substr(0, before), stream(0, static_cast<int64_t>(before)));
        EXPECT_EQ(all.substr(before), after);
        EXPECT_EQ(outputModule.getOutputTime(), outputModule.getWrittenTime());
      } else {
        ASSERT_TRUE(eventually([] { return winsimWaveQueued() >= 1; }));
      }
    }
    EXPECT_EQ(winsimMessageBoxCount(), c.outcome == Outcome::streamEnds ? 1 : 0);
    const HWAVEOUT device = playbackState.deviceHandle.load();
    arm(Op::close);
    bounded("close", [] { outputModule.close(); });
    EXPECT_EQ(playbackState.deviceHandle.load(), nullptr);
    EXPECT_EQ(playbackState.writer.thread.load(), nullptr);
    if (c.outcome == Outcome::closeReports || c.outcome == Outcome::memoryKept) {
      ASSERT_EQ(winsimMessageBoxCount(), 1);
      WinsimMessageBox box;
      ASSERT_TRUE(winsimMessageBoxAt(0, &box));
      EXPECT_STREQ(box.text, "Error closing sound device.");
    }
    if (c.outcome == Outcome::closeReports) {
      // The platform still has the device that refused to close: it is the test's to close.
      EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
    if (c.outcome == Outcome::memoryKept) {
      EXPECT_EQ(playbackState.keptDevice, device);
      EXPECT_NE(playbackState.keptBuffer, nullptr);
      // While the device holds the blocks, no open may reuse their headers; once it lets go
      // (below, its reset works again), the next open releases it.
      winsimClearMessageBoxes();
      winsimWaveFail(WINSIM_WAVE_RESET, 1, MMSYSERR_NOMEM);
      EXPECT_EQ(outputModule.open(44100, 2, 16), -1);
      EXPECT_EQ(winsimMessageBoxCount(), 1);
    }
  }
  EXPECT_TRUE(nothingLeft() || c.outcome == Outcome::memoryKept);

  // The next stream plays byte for byte, and afterwards nothing at all is left.
  winsimKernelReset();
  winsimClearMessageBoxes();
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  EXPECT_EQ(playbackState.keptDevice, nullptr);
  const size_t playedBefore = winsimWavePlayed(nullptr, 0);
  int64_t next = 0;
  writeStream(&next, 50000);
  completeAll();
  const std::string all = played();
  ASSERT_EQ(all.size(), playedBefore + 50000);
  EXPECT_EQ(all.substr(playedBefore), stream(0, 50000));
  outputModule.close();
  EXPECT_EQ(winsimMessageBoxCount(), 0);
  EXPECT_TRUE(nothingLeft());
}

INSTANTIATE_TEST_SUITE_P(EveryCallSite, FaultMatrix, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
