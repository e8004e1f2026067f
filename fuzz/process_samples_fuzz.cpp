// The leveller's fast kernels against its reference path, bit for bit, from any state:
// choices in and out of range, any band and limiter gains, split filters anywhere that 16-bit
// input can take them, and blocks of any size (slices of the work arrays included) and
// channel count, levelled whole or in pieces of any sizes, or through the plug-in's
// processSamples with any sample size. Output, gains, filters and the work arrays must agree
// after every block.
#include <string.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "kernels.h"
#include "leveller.h"
#include "process_samples.h"

namespace {

// Two states that must stay equal: one levelled by the reference path, one by the kernels.
LevellerState* const reference = new LevellerState;
LevellerState* const fast = new LevellerState;

void copyState(const LevellerState& from, LevellerState* to) {
  memcpy(to->splitFilters, from.splitFilters, sizeof from.splitFilters);
  for (int b = 0; b < bandCount; ++b) to->bandGain[b].store(from.bandGain[b].load());
  memcpy(to->limiterGain, from.limiterGain, sizeof from.limiterGain);
  to->lowestLimiterGain = from.lowestLimiterGain;
}

// Where two states first differ (the work arrays over their first `values` entries), or null.
const char* firstDifference(const LevellerState& a, const LevellerState& b, size_t values) {
  for (int band = 0; band < bandCount; ++band)
    if (a.bandGain[band].load() != b.bandGain[band].load()) return "band gains";
  if (memcmp(a.limiterGain, b.limiterGain, sizeof a.limiterGain) != 0) return "limiter gains";
  if (a.lowestLimiterGain != b.lowestLimiterGain) return "lowest limiter gain";
  if (memcmp(a.splitFilters, b.splitFilters, sizeof a.splitFilters) != 0) return "split filters";
  const size_t bytes = values * sizeof(int32_t);
  if (memcmp(a.lowBand, b.lowBand, bytes) != 0) return "low band work array";
  if (memcmp(a.midBand, b.midBand, bytes) != 0) return "middle band work array";
  if (memcmp(a.highBand, b.highBand, bytes) != 0) return "high band work array";
  return nullptr;
}

// Gains that riders and limiters can come to: the riders keep magnitudes, the limiters cut
// to positive quotients.
bool reachableGains(const LevellerState& s) {
  for (int b = 0; b < bandCount; ++b) {
    if (s.bandGain[b].load() <= 0) return false;
    for (int c = 0; c < 2; ++c)
      if (s.limiterGain[b][c] <= 0) return false;
  }
  return true;
}

// Gains that the tests single out (bounds, wrapping, negative), ordinary ones, or any word.
int32_t gainFrom(FuzzedDataProvider& in) {
  static const int32_t notable[] = {q17One, 0x1A000, 0x20041, 0x27FFF, 0x28000, 0x80000,
                                    0x200000, 0x1000000, 0, 1, -1, 0x7FFFFFFF,
                                    (int32_t)0x80000000, -q17One};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < 2 * sizeof notable / sizeof *notable) return notable[pick / 2];
  if (pick < 200) return in.ConsumeIntegralInRange<int32_t>(0x8000, 0x400000);
  return in.ConsumeIntegral<int32_t>();
}

void fillBlock(FuzzedDataProvider& in, int16_t* samples, size_t values) {
  uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const int style = in.ConsumeIntegralInRange(0, 3);
  const int32_t amplitude = in.ConsumeIntegralInRange(1, 32768);
  for (size_t i = 0; i < values; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t noise = (int32_t)(seed >> 16) - 32768;
    int32_t v;
    switch (style) {
      case 0: v = noise; break;                                  // full-scale noise
      case 1: v = ((i / 23) & 1) ? 32767 : -32768; break;        // square at the rails
      case 2: v = (int32_t)((int64_t)noise * amplitude / 32768); break;
      default: v = in.remaining_bytes() >= 2 ? in.ConsumeIntegral<int16_t>() : 0; break;
    }
    samples[i] = (int16_t)v;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  LevellerChoices choices;
  choices.range = in.ConsumeIntegralInRange(-1, 4);
  choices.speed = in.ConsumeIntegralInRange(-1, 5);
  choices.bass = in.ConsumeIntegralInRange(-1, 4);
  for (int b = 0; b < bandCount; ++b) {
    reference->bandGain[b].store(gainFrom(in));
    for (int c = 0; c < 2; ++c) reference->limiterGain[b][c] = gainFrom(in);
  }
  for (SplitFilterState& f : reference->splitFilters) {
    f.lowStage1 = in.ConsumeIntegralInRange(-32768, 32767);
    f.lowStage2 = in.ConsumeIntegralInRange(-32768, 32767);
    f.midStage1 = in.ConsumeIntegralInRange(-65535, 65535);
    f.midStage2 = in.ConsumeIntegralInRange(-65535, 65535);
  }
  copyState(*reference, fast);
  static const LevellerKernel kernels[] = {LevellerKernel::sse2, LevellerKernel::avx2};
  const LevellerKernel kernel = kernels[in.ConsumeIntegralInRange(0, 1)];
  if (!useLevellerKernel(kernel)) useLevellerKernel(LevellerKernel::sse2);

  std::vector<int16_t> expected, actual;
  for (int block = 0; block < 4 && in.remaining_bytes() > 0; ++block) {
    const int32_t channels = in.ConsumeIntegralInRange(0, 9) == 0 ? in.ConsumeIntegralInRange(-1, 3)
                                                                  : in.ConsumeIntegralInRange(1, 2);
    int32_t frames;
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0: frames = in.ConsumeIntegralInRange(-3, 0); break;
      case 1: frames = in.ConsumeIntegralInRange(130000, 140000); break;  // more than one slice
      case 2: case 3: frames = 8 * in.ConsumeIntegralInRange(1, 512); break;
      default: frames = in.ConsumeIntegralInRange(1, 700); break;
    }
    const size_t values = frames > 0 && channels > 0 ? (size_t)frames * (size_t)channels : 0;
    const size_t arrays = values < (size_t)bandBufferCapacity ? values : (size_t)bandBufferCapacity;
    expected.assign(values + 8, 0x5A5A);
    fillBlock(in, expected.data(), values);
    actual = expected;
    const std::vector<int16_t> input = expected;

    levelBlockReference(reference, choices, expected.data(), frames, channels);
    // Pieces are taken of blocks that are levelled (1 or 2 channels), from gains that a
    // leveller can reach (positive; see fuzz/findings/ for the most negative word).
    int how = in.ConsumeIntegralInRange(0, 2);
    if (how == 1 && (channels < 1 || channels > 2 || !reachableGains(*fast))) how = 0;
    if (how == 0) {
      levelBlock(fast, choices, actual.data(), frames, channels);
    } else if (how == 1) {
      // In pieces of any sizes, the last one running past the block's end.
      LevellerBlock piecewise;
      beginLevellerBlock(fast, choices, frames, channels, &piecewise);
      int32_t done = 0;
      for (int piece = 0; done < frames && piece < 64; ++piece) {
        const int32_t pieceFrames = piece == 63 ? frames - done + 3
                                                : in.ConsumeIntegralInRange(0, frames - done + 3);
        const int32_t taken = levelBlockPiece(
            fast, &piecewise, actual.data() + (size_t)done * (size_t)channels, pieceFrames);
        FUZZ_CHECK(taken == (pieceFrames < frames - done ? pieceFrames : frames - done),
                   "piece of %d frames at %d of %d took %d", pieceFrames, done, frames, taken);
        done += taken;
      }
    } else {
      // Through the plug-in, with its own state and choices, and any sample size.
      static const int32_t bitChoices[] = {16, 16, 16, 8, 24, 0};
      const int32_t bits = bitChoices[in.ConsumeIntegralInRange(0, 5)];
      copyState(*fast, &levellerState);
      memcpy(levellerState.lowBand, fast->lowBand, arrays * sizeof(int32_t));
      memcpy(levellerState.midBand, fast->midBand, arrays * sizeof(int32_t));
      memcpy(levellerState.highBand, fast->highBand, arrays * sizeof(int32_t));
      levellerSettings.range = choices.range;
      levellerSettings.speed = choices.speed;
      levellerSettings.bass = choices.bass;
      FUZZ_CHECK(processSamples(nullptr, actual.data(), frames, bits, channels) == frames,
                 "processSamples result");
      if (bits != 16) {
        // Passed untouched, state and all; the reference is set back to match.
        FUZZ_CHECK(actual == input, "a %d-bit block was changed", bits);
        copyState(*fast, reference);
        memcpy(reference->lowBand, fast->lowBand, arrays * sizeof(int32_t));
        memcpy(reference->midBand, fast->midBand, arrays * sizeof(int32_t));
        memcpy(reference->highBand, fast->highBand, arrays * sizeof(int32_t));
        FUZZ_CHECK(firstDifference(levellerState, *fast, arrays) == nullptr,
                   "a %d-bit block changed the state", bits);
        continue;
      }
      copyState(levellerState, fast);
      memcpy(fast->lowBand, levellerState.lowBand, arrays * sizeof(int32_t));
      memcpy(fast->midBand, levellerState.midBand, arrays * sizeof(int32_t));
      memcpy(fast->highBand, levellerState.highBand, arrays * sizeof(int32_t));
    }
    for (size_t i = 0; i < actual.size(); ++i)
      FUZZ_CHECK(actual[i] == expected[i],
                 "block %d (%d frames, %d channels, way %d): value %zu is %d, reference %d",
                 block, frames, channels, how, i, actual[i], expected[i]);
    const char* differs = firstDifference(*fast, *reference, arrays);
    FUZZ_CHECK(differs == nullptr, "block %d (%d frames, %d channels, way %d): %s differ", block,
               frames, channels, how, differs);
  }
  return 0;
}
