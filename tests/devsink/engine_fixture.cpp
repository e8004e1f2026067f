// Shared fixture of devsink's engine tests.
#include "engine_fixture.h"

#include <chrono>
#include <thread>

// An arbitrary value that tests only compare with the recorded owner of a message box; no real
// window stands behind it.
const HWND testMainWindow = reinterpret_cast<HWND>(0x1234);

void EngineTest::SetUp() {
  winsimKernelReset();
  winsimWaveReset();
  winsimWaveSetCompletion(WINSIM_COMPLETE_ON_COMMAND);
  winsimSetVirtualClock(TRUE);
  winsimRecordMessageBoxes(TRUE, IDOK);
  winsimClearMessageBoxes();
  winsimClearSleepLog();
  // The settings count as read; each case starts from the defaults.
  settingsLoaded = true;
  liveSettings = defaultSettings;
  outputModule.mainWindow = testMainWindow;
  // Volume and balance as a freshly loaded library has them (stored only: no device is open).
  outputModule.setVolume(0);
  outputModule.setPan(0);
  resetStatistics();
}

void EngineTest::TearDown() {
  // A case can end paused or, after a failed assertion, with its device still open; both are
  // undone before the simulated device is reset.
  if (playbackState.paused.load()) outputModule.pause(0);
  outputModule.close();
  winsimKernelReset();
  winsimWaveReset();
  winsimSetVirtualClock(FALSE);
  winsimRecordMessageBoxes(FALSE, IDOK);
}

// The condition runs at least once and then repeatedly, so its side effects, such as completing
// blocks, repeat too. The deadline uses steady_clock, so it expires even if the virtual clock
// stands still.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The index / 251 term shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is
// 0, but byte 256 is (1792 + 1) & 0xFF = 1.
char streamByte(int64_t index) {
  return static_cast<char>((index * 7 + index / 251) & 0xFF);
}

void writeStream(int64_t* next, int64_t count) {
  char chunk[PLIVOX_MAX_WRITE_BYTES];
  while (count > 0) {
    int32_t n = count > PLIVOX_MAX_WRITE_BYTES ? PLIVOX_MAX_WRITE_BYTES : static_cast<int32_t>(count);
    // A failed ASSERT returns only from this function; the caller runs on, with *next counting
    // just the bytes already written.
    ASSERT_GE(outputModule.canWrite(), n) << "the ring has no room for the stream";
    for (int32_t i = 0; i < n; ++i) chunk[i] = streamByte(*next + i);
    ASSERT_EQ(outputModule.write(chunk, n), 0);
    *next += n;
    count -= n;
  }
}

static std::vector<WinsimWaveLogEntry> waveLog() {
  std::vector<WinsimWaveLogEntry> log(static_cast<size_t>(winsimWaveLog(nullptr, 0)));
  // The writer thread may log more between the two calls; entries beyond the size measured first
  // are left out.
  const size_t copied = static_cast<size_t>(winsimWaveLog(log.data(), static_cast<int>(log.size())));
  if (copied < log.size()) log.resize(copied);
  return log;
}

std::vector<DWORD> writtenBlocks() {
  std::vector<DWORD> lengths;
  for (const WinsimWaveLogEntry& e : waveLog())
    if (e.call == WINSIM_WAVE_WRITE && e.result == MMSYSERR_NOERROR) lengths.push_back(e.bytes);
  return lengths;
}

std::vector<const void*> writtenBlockData() {
  std::vector<const void*> data;
  for (const WinsimWaveLogEntry& e : waveLog())
    if (e.call == WINSIM_WAVE_WRITE && e.result == MMSYSERR_NOERROR) data.push_back(e.data);
  return data;
}

// Refused calls count too, unlike in writtenBlocks: ten busy opens and one success give 11.
int callCount(WinsimWaveCall call) {
  int count = 0;
  for (const WinsimWaveLogEntry& e : waveLog())
    if (e.call == call) ++count;
  return count;
}
