// Shared pieces of the stand-in's waveOut hook tests: formats, blocks with distinct bytes, a
// callback that records what it saw, and a fixture that starts every test from the default
// devices with blocks completing on the test's command.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <winsim_wave.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Supplies formats, blocks and a recording callback to the waveOut tests. A test opens a device
// through WaveHooks, which registers recordDelivery with the fixture's Deliveries as instance
// data. Blocks from prepared or written belong to the fixture, and their callbacks append to seen
// under its mutex, where the counting and waiting helpers read it. onDone and context are not
// covered by that mutex, so a test sets them before a block can complete.
inline WAVEFORMATEX pcmFormat(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = channels;
  format.wBitsPerSample = bits;
  format.nSamplesPerSec = rate;
  // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes per frame; at 44100 Hz the next line makes that
  // 176400 bytes per second.
  format.nBlockAlign = (WORD)(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  return format;
}

// A block whose bytes tell it apart from every other block of the test.
struct Block {
  std::vector<char> data;
  WAVEHDR header = {};
  Block(size_t bytes, int seed) : data(bytes) {
    // Seed 1 starts 31, 38, 45; the cast keeps the low eight bits, so the pattern repeats after
    // 256 bytes.
    for (size_t i = 0; i < bytes; ++i) data[i] = (char)(seed * 31 + i * 7);
    // Points into the vector's storage, so data must not be resized while the header is in use.
    header.lpData = data.data();
    header.dwBufferLength = (DWORD)bytes;
  }
};

struct Delivery {
  UINT message;
  WAVEHDR* header;
  std::thread::id thread;
};

struct Deliveries {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivery> seen;
  // Runs inside the callback, after the delivery is recorded (may call waveOut).
  void (*onDone)(HWAVEOUT device, WAVEHDR* header, Deliveries* self) = nullptr;
  void* context = nullptr;

  int done() {
    std::lock_guard<std::mutex> guard(mutex);
    int n = 0;
    for (const Delivery& d : seen) n += d.message == WOM_DONE;
    return n;
  }
  bool waitDone(int blocks) {
    std::unique_lock<std::mutex> lock(mutex);
    // Counts here rather than through done(), which would lock the mutex already held. False means
    // fewer than the wanted blocks arrived within ten seconds.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      int n = 0;
      for (const Delivery& d : seen) n += d.message == WOM_DONE;
      return n >= blocks;
    });
  }
  std::vector<WAVEHDR*> doneHeaders() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<WAVEHDR*> headers;
    for (const Delivery& d : seen)
      if (d.message == WOM_DONE) headers.push_back(d.header);
    return headers;
  }
};

inline void CALLBACK recordDelivery(HWAVEOUT device, UINT message, DWORD_PTR instance,
                                    DWORD_PTR param1, DWORD_PTR) {
  Deliveries* deliveries = reinterpret_cast<Deliveries*>(instance);
  {
    std::lock_guard<std::mutex> guard(deliveries->mutex);
    deliveries->seen.push_back({message, (WAVEHDR*)param1, std::this_thread::get_id()});
    deliveries->changed.notify_all();
  }
  // Runs after the guard's scope has ended, so the hook can use the locking helpers or make calls
  // that lead to further deliveries.
  if (message == WOM_DONE && deliveries->onDone)
    deliveries->onDone(device, (WAVEHDR*)param1, deliveries);
}

class WaveHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_ON_COMMAND);
  }
  void TearDown() override {
    if (device) {
      // The reset hands back queued blocks first, since a queued header cannot be unprepared and a
      // device with queued blocks refuses to close.
      waveOutReset(device);
      for (auto& block : blocks) waveOutUnprepareHeader(device, &block->header, sizeof(WAVEHDR));
      EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
    }
    winsimWaveReset();
  }
  void open(UINT id = 0, WAVEFORMATEX format = pcmFormat(2, 16, 44100)) {
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&device, id, &format, (DWORD_PTR)recordDelivery,
                                            (DWORD_PTR)&deliveries, CALLBACK_FUNCTION));
  }
  Block& prepared(size_t bytes) {
    blocks.push_back(std::make_unique<Block>(bytes, (int)blocks.size()));
    EXPECT_EQ(MMSYSERR_NOERROR,
              waveOutPrepareHeader(device, &blocks.back()->header, sizeof(WAVEHDR)));
    return *blocks.back();
  }
  Block& written(size_t bytes) {
    Block& block = prepared(bytes);
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &block.header, sizeof(WAVEHDR)));
    return block;
  }
  std::vector<char> played() {
    std::vector<char> bytes(winsimWavePlayed(nullptr, 0));
    winsimWavePlayed(bytes.data(), bytes.size());
    return bytes;
  }

  HWAVEOUT device = nullptr;
  Deliveries deliveries;
  // Held by pointer so that headers known to the device, and references held by tests, stay put
  // when the vector grows.
  std::vector<std::unique_ptr<Block>> blocks;
};
