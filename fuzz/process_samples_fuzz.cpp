// processSamples (and on x86-64 each copy of its vector kernel) against the reference path,
// bit for bit, from any state: choices in and out of range, any band and limiter gains,
// split filters anywhere that 16-bit input can take them, and blocks of any size (slices of
// the work arrays included), channel count and sample size. Output, gains, filters and the
// work arrays must agree after every block.
#include <string.h>

#include <algorithm>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "band_gain.h"
#include "band_split.h"
#include "fused_block.h"
#include "fuzz_support.h"
#include "leveller_settings.h"
#include "process_samples.h"

namespace {

// Everything that levelling reads or writes besides the block.
struct Snapshot {
  int32_t choices[3];
  int32_t bandGain[bandCount];
  int32_t limiter[bandCount][2];
  SplitFilterState filters[2];
  std::vector<int32_t> low, middle, high;  // the first `values` entries of the work arrays

  static Snapshot take(size_t values) {
    Snapshot s;
    s.choices[0] = levellerSettings.range.load();
    s.choices[1] = levellerSettings.speed.load();
    s.choices[2] = levellerSettings.bass.load();
    for (int b = 0; b < bandCount; ++b) s.bandGain[b] = levellerSettings.bandGain[b].load();
    memcpy(s.limiter, limiterGain, sizeof limiterGain);
    memcpy(s.filters, splitFilters, sizeof splitFilters);
    s.low.assign(lowBand, lowBand + values);
    s.middle.assign(midBand, midBand + values);
    s.high.assign(highBand, highBand + values);
    return s;
  }

  void restore() const {
    levellerSettings.range = choices[0];
    levellerSettings.speed = choices[1];
    levellerSettings.bass = choices[2];
    for (int b = 0; b < bandCount; ++b) levellerSettings.bandGain[b] = bandGain[b];
    memcpy(limiterGain, limiter, sizeof limiterGain);
    memcpy(splitFilters, filters, sizeof splitFilters);
    std::copy(low.begin(), low.end(), lowBand);
    std::copy(middle.begin(), middle.end(), midBand);
    std::copy(high.begin(), high.end(), highBand);
  }
};

// Where the comparison first differs, or nullptr.
const char* firstDifference(const Snapshot& a, const Snapshot& b) {
  if (memcmp(a.choices, b.choices, sizeof a.choices) != 0) return "choices";
  if (memcmp(a.bandGain, b.bandGain, sizeof a.bandGain) != 0) return "band gains";
  if (memcmp(a.limiter, b.limiter, sizeof a.limiter) != 0) return "limiter gains";
  if (memcmp(a.filters, b.filters, sizeof a.filters) != 0) return "split filters";
  if (a.low != b.low) return "low band work array";
  if (a.middle != b.middle) return "middle band work array";
  if (a.high != b.high) return "high band work array";
  return nullptr;
}

// Gains that the tests single out (bounds, wrapping, negative), else any word.
int32_t gainFrom(FuzzedDataProvider& in) {
  static const int32_t notable[] = {q17One, 0x1A000, 0x20041, 0x27FFF, 0x28000, 0x80000,
                                    0x200000, 0x1000000, 0, 1, -1, 0x7FFFFFFF,
                                    (int32_t)0x80000000, -q17One};
  uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < 2 * sizeof notable / sizeof *notable) return notable[pick / 2];
  if (pick < 200) return in.ConsumeIntegralInRange<int32_t>(0x8000, 0x400000);
  return in.ConsumeIntegral<int32_t>();
}

void fillBlock(FuzzedDataProvider& in, int16_t* samples, size_t values) {
  uint32_t seed = in.ConsumeIntegral<uint32_t>();
  int style = in.ConsumeIntegralInRange(0, 3);
  int32_t amplitude = in.ConsumeIntegralInRange(1, 32768);
  for (size_t i = 0; i < values; ++i) {
    seed = seed * 1664525u + 1013904223u;
    int32_t v;
    switch (style) {
      case 0: v = (int32_t)(seed >> 16) - 32768; break;                  // full-scale noise
      case 1: v = ((i / 23) & 1) ? 32767 : -32768; break;                // square at the rails
      case 2: v = (int32_t)((int64_t)((int32_t)(seed >> 16) - 32768) * amplitude / 32768); break;
      default: v = in.remaining_bytes() >= 2 ? in.ConsumeIntegral<int16_t>() : 0; break;
    }
    samples[i] = (int16_t)v;
  }
}

typedef void (*Kernel)(int16_t*, int32_t, int32_t);

Kernel kernelFrom(FuzzedDataProvider& in) {
#if defined(__x86_64__)
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 1: return levelBlockSse2;
    case 2: return __builtin_cpu_supports("avx2") ? levelBlockAvx2 : levelBlockSse2;
  }
#else
  (void)in;
#endif
  return nullptr;  // processSamples itself
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  levellerSettings.range = in.ConsumeIntegralInRange(-1, 4);
  levellerSettings.speed = in.ConsumeIntegralInRange(-1, 5);
  levellerSettings.bass = in.ConsumeIntegralInRange(-1, 4);
  for (int b = 0; b < bandCount; ++b) {
    levellerSettings.bandGain[b] = gainFrom(in);
    for (int c = 0; c < 2; ++c) limiterGain[b][c] = gainFrom(in);
  }
  for (SplitFilterState& f : splitFilters) {
    f.lowStage1 = in.ConsumeIntegralInRange(-32768, 32767);
    f.lowStage2 = in.ConsumeIntegralInRange(-32768, 32767);
    f.midStage1 = in.ConsumeIntegralInRange(-65535, 65535);
    f.midStage2 = in.ConsumeIntegralInRange(-65535, 65535);
  }
  const Kernel kernel = kernelFrom(in);

  std::vector<int16_t> reference, fast;
  for (int block = 0; block < 4 && in.remaining_bytes() > 0; ++block) {
    static const int32_t bitChoices[] = {16, 16, 16, 16, 8, 24, 0};
    const int32_t bits = bitChoices[in.ConsumeIntegralInRange(0, 6)];
    int32_t channels = in.ConsumeIntegralInRange(0, 9) == 0 ? in.ConsumeIntegralInRange(-1, 3)
                                                            : in.ConsumeIntegralInRange(1, 2);
    int32_t frames;
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 0: frames = in.ConsumeIntegralInRange(-3, 0); break;
      case 1: frames = in.ConsumeIntegralInRange(130000, 140000); break;  // more than one slice
      case 2: case 3: frames = 8 * in.ConsumeIntegralInRange(1, 512); break;
      default: frames = in.ConsumeIntegralInRange(1, 700); break;
    }
    const bool levelled = bits == 16 && channels >= 1 && channels <= 2 && frames > 0;
    if (kernel != nullptr && !levelled) continue;  // the kernels take levelled blocks only
    const size_t values = frames > 0 && channels > 0 ? (size_t)frames * (size_t)channels : 0;
    const size_t arrays = values < (size_t)bandBufferCapacity ? values : (size_t)bandBufferCapacity;
    reference.assign(values + 8, 0x5A5A);
    fillBlock(in, reference.data(), values);
    fast = reference;

    const Snapshot start = Snapshot::take(arrays);
    FUZZ_CHECK(processSamplesReference(reference.data(), frames, bits, channels) == frames,
               "reference result");
    const Snapshot afterReference = Snapshot::take(arrays);
    start.restore();
    if (kernel != nullptr && values <= (size_t)bandBufferCapacity) {
      kernel(fast.data(), frames, channels);
    } else {
      FUZZ_CHECK(processSamples(nullptr, fast.data(), frames, bits, channels) == frames,
                 "processSamples result");
    }
    for (size_t i = 0; i < fast.size(); ++i)
      FUZZ_CHECK(fast[i] == reference[i],
                 "block %d (%d frames, %d channels, %d bits): value %zu is %d, reference %d",
                 block, frames, channels, bits, i, fast[i], reference[i]);
    const char* differs = firstDifference(Snapshot::take(arrays), afterReference);
    FUZZ_CHECK(differs == nullptr, "block %d (%d frames, %d channels): %s differ", block, frames,
               channels, differs);
  }
  return 0;
}
