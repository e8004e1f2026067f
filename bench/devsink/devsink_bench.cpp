// Benchmarks of devsink's host-facing hot path, on the stand-in's virtual device.
// Runs on the benchmark's thread (the "player") plus devsink's writer thread and the
// stand-in's callback thread; no lock of its own.
//
//   BM_Write8192        one write of 8192 bytes into an open device (the ring is emptied by a
//                       flush, outside the timing, whenever it is full)
//   BM_Memcpy8192       a plain memcpy of the same 8192 bytes into a ring of the same size:
//                       the floor that write is compared against
//   BM_HourOfCdAudio    one hour of 44.1 kHz 16-bit stereo played as 12 tracks of 5 minutes
//                       (open, write until done, isPlaying until 0, close) through a device
//                       that completes each block at once; getrusage around the run gives the
//                       process's user and system seconds, and per block
#include <benchmark/benchmark.h>
#include <plivox_out.h>
#include <winsim_wave.h>

#include <sys/resource.h>
#include <time.h>

#include <cstring>
#include <vector>

extern "C" OutputModule* plivoxGetOutModule(void);

namespace {

constexpr int kWriteBytes = 8192;
constexpr int kCdBytesPerSecond = 176400;

OutputModule* openCd() {
  winsimWaveReset();
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  OutputModule* out = plivoxGetOutModule();
  if (out->open(44100, 2, 16) < 0) return nullptr;
  return out;
}

std::vector<char> musicLikeBytes(size_t n) {
  std::vector<char> bytes(n);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

void BM_Write8192(benchmark::State& state) {
  OutputModule* out = openCd();
  if (!out) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<char> block = musicLikeBytes(kWriteBytes);
  for (auto _ : state) {
    if (out->canWrite() < kWriteBytes) {
      state.PauseTiming();
      out->flush(0);
      state.ResumeTiming();
    }
    out->write(block.data(), kWriteBytes);
  }
  out->close();
  state.SetBytesProcessed(state.iterations() * kWriteBytes);
}
BENCHMARK(BM_Write8192);

void BM_Memcpy8192(benchmark::State& state) {
  // The ring that open allocates for CD audio with the default 2000 ms.
  std::vector<char> ring(352256);
  std::vector<char> block = musicLikeBytes(kWriteBytes);
  size_t at = 0;
  for (auto _ : state) {
    if (at + kWriteBytes > ring.size()) at = 0;
    std::memcpy(ring.data() + at, block.data(), kWriteBytes);
    benchmark::ClobberMemory();
    at += kWriteBytes;
  }
  state.SetBytesProcessed(state.iterations() * kWriteBytes);
}
BENCHMARK(BM_Memcpy8192);

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

void waitBriefly() {
  timespec pause = {0, 200 * 1000};
  nanosleep(&pause, nullptr);
}

// Plays `bytes` of audio as a player does: canWrite before every write, at most 8192 bytes,
// then isPlaying until 0. Returns the number of blocks the device was given.
int playTrack(OutputModule* out, const std::vector<char>& source, long long bytes) {
  long long left = bytes;
  size_t at = 0;
  while (left > 0) {
    int room = out->canWrite();
    int n = static_cast<int>(left < kWriteBytes ? left : kWriteBytes);
    if (room < n) {
      waitBriefly();
      continue;
    }
    if (at + n > source.size()) at = 0;
    out->write(const_cast<char*>(source.data() + at), n);
    at += n;
    left -= n;
  }
  while (out->isPlaying()) waitBriefly();
  int blocks = 0;
  std::vector<WinsimWaveLogEntry> log(winsimWaveLog(nullptr, 0));
  winsimWaveLog(log.data(), static_cast<int>(log.size()));
  for (const auto& entry : log) blocks += entry.call == WINSIM_WAVE_WRITE;
  return blocks;
}

void BM_HourOfCdAudio(benchmark::State& state) {
  constexpr int kTracks = 12;
  constexpr long long kTrackBytes = 5LL * 60 * kCdBytesPerSecond;
  std::vector<char> source = musicLikeBytes(1 << 20);
  for (auto _ : state) {
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    long long blocks = 0;
    for (int track = 0; track < kTracks; ++track) {
      OutputModule* out = openCd();
      if (!out) {
        state.SkipWithError("open failed");
        return;
      }
      blocks += playTrack(out, source, kTrackBytes);
      out->close();
    }
    getrusage(RUSAGE_SELF, &after);
    double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    double system = seconds(after.ru_stime) - seconds(before.ru_stime);
    state.counters["user_s"] = user;
    state.counters["sys_s"] = system;
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["cpu_us_per_block"] = blocks ? (user + system) * 1e6 / blocks : 0;
  }
}
BENCHMARK(BM_HourOfCdAudio)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
