// processSamples on 16-bit stereo music-like audio (loud and quiet passages), in values per
// second on one core, at a player-sized block and at large ones; beside it the reference path
// (split, rideBandGain and limitBandChannel band by band, mix) on the same input, and blocks of
// 1024 frames handed in pieces of 300 frames (as a host with other buffer sizes hands them).
// Beside them the bound of one chain of the split: its recurrence alone.
// Run: build/<native dir>/bin/bench_bandride  (items_per_second = values per second)
#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "process_samples.h"
#include "signal_fixture.h"
#include "state_fixture.h"

namespace {

// Ten seconds of 44.1 kHz stereo with passages of about a second, two loud to one quiet.
const std::vector<int16_t>& musicInput() {
  static const std::vector<int16_t> input = [] {
    std::vector<int16_t> values(441000 * 2);
    fillMusicPassages(values.data(), 441000);
    return values;
  }();
  return input;
}

// Walks the input block by block; the copy into the block keeps every block real audio.
template <int32_t (*level)(int16_t*, int32_t, int32_t)>
void levelMusic(benchmark::State& state) {
  const std::vector<int16_t>& input = musicInput();
  const int32_t frames = static_cast<int32_t>(state.range(0));
  const size_t values = static_cast<size_t>(frames) * 2;
  if (values > input.size()) state.SkipWithError("block longer than the input");
  std::vector<int16_t> block(values);
  size_t at = 0;
  for (auto _ : state) {
    if (at + values > input.size()) at = 0;
    memcpy(block.data(), input.data() + at, values * sizeof(int16_t));
    at += values;
    level(block.data(), frames, 2);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values));
}

int32_t fastPath(int16_t* samples, int32_t frames, int32_t channels) {
  return processSamples(nullptr, samples, frames, 16, channels);
}

int32_t referencePath(int16_t* samples, int32_t frames, int32_t channels) {
  return processSamplesReference(samples, frames, 16, channels);
}

int32_t inPieces(int16_t* samples, int32_t frames, int32_t channels) {
  LevellerBlock block;
  beginLevellerBlock(&levellerState, currentChoices(levellerSettings), frames, channels, &block);
  for (int32_t done = 0; done < frames; done += 300)
    levelBlockPiece(&levellerState, &block, samples + static_cast<size_t>(done) * channels, 300);
  return frames;
}

#if defined(__SSE2__)
// The bound of one chain of the split: one of its four stages, whose recurrence (difference,
// shift, sum: three dependent vector operations per frame, both channels in one vector) is
// the longest chain of the kernel; the other stages run beside it. Nothing else is done, so
// this is as fast as one chain can split (a long block's two segments, side by side in one
// vector, take two frames a step).
void splitRecurrence(benchmark::State& state) {
  const std::vector<int16_t>& input = musicInput();
  const int32_t frames = static_cast<int32_t>(state.range(0));
  const size_t values = static_cast<size_t>(frames) * 2;
  __m128i stage = _mm_setzero_si128();
  size_t at = 0;
  for (auto _ : state) {
    if (at + values > input.size()) at = 0;
    const int16_t* x = input.data() + at;
    for (int32_t i = 0; i < frames; ++i) {
      int32_t pair;
      memcpy(&pair, x + 2 * i, sizeof pair);
      __m128i v = _mm_cvtsi32_si128(pair);
      v = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
      stage = _mm_add_epi32(stage, _mm_srai_epi32(_mm_sub_epi32(v, stage), 4));
    }
    benchmark::DoNotOptimize(stage);
    at += values;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values));
}
#endif

}  // namespace

// 1024 frames is a player-sized block; 131004 frames fill the work arrays; 300000 frames are
// levelled in three slices.
BENCHMARK_TEMPLATE(levelMusic, fastPath)->Name("processSamples/stereo")->Arg(1024)->Arg(131004)->Arg(300000);
BENCHMARK_TEMPLATE(levelMusic, referencePath)->Name("reference/stereo")->Arg(1024)->Arg(131004)->Arg(300000);
BENCHMARK_TEMPLATE(levelMusic, inPieces)->Name("pieces of 300/stereo")->Arg(1024);
#if defined(__SSE2__)
BENCHMARK(splitRecurrence)->Name("split recurrence bound/stereo")->Arg(1024);
#endif

BENCHMARK_MAIN();
