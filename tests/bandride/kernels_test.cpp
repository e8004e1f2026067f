// Each vector kernel against the reference path bit for bit, forced in turn through the test
// hook (a machine runs only one of them inside processSamples), from unusual starting gains
// (rider gains out of range or negative, limiter gains recovering, at the edges of what the
// vector form takes and beyond) on music-like and adversarial blocks; and the choice of the
// kernel.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "kernels.h"
#include "process_samples.h"
#include "signal_fixture.h"
#include "state_fixture.h"

namespace {

// Every kernel that this processor can run, each forced in turn through the test hook.
std::vector<LevellerKernel> runnableKernels() {
  std::vector<LevellerKernel> list;
  for (LevellerKernel k : {LevellerKernel::sse2, LevellerKernel::avx2})
    if (levellerKernelRuns(k)) list.push_back(k);
  return list;
}

// Rider gains: ordinary, at and beyond the bounds, wrapping under a raise or a lowering, and
// negative (whose magnitude the riders start from; the most negative word stays itself).
constexpr int32_t riderGains[] = {q17One, 0x1A000, 0x200000, 0x1000000, 0, 1, 0x7FFFFFFF,
                                  0x40000000, -q17One * 3, INT_MIN, -1};
// Limiter gains: 1.0, recovering from below it, just inside and at the edge of 1.25, far above,
// zero and negative.
constexpr int32_t limiterGains[] = {q17One, 0x1F000, 0x8000, 0x20041, 0x27FFF, 0x28000,
                                    0x60000, 0, -0x20000, 0x7FFFFFFF};

// Input that a decoder may hand over but music rarely is: full-range noise, full-scale square
// waves (the split's and the mix's extremes), the two extreme values held, lone impulses in
// silence (the riders' raises run free between them), and a loud start cut to silence (after
// which the split's filters settle at -1 or 0 depending on where they come from, so a long
// block's second segment, split from the block's first filters, often ends up wrong and is
// split again). Kind 0 is music-like.
void fillAdversarial(uint32_t kind, Lcg& rng, MusicLike& music, int16_t* values, size_t count) {
  const uint32_t period = 1 + rng.below(64);
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case 0: values[i] = music.next(); break;
      case 1: values[i] = static_cast<int16_t>(rng.next() >> 16); break;
      case 2: values[i] = (i / period) % 2 == 0 ? 32767 : -32768; break;
      case 3: values[i] = i < count / 2 ? 32767 : -32768; break;
      case 5: values[i] = i < 2 * period ? (period % 2 == 0 ? -20000 : 20000) : 0; break;
      default: values[i] = rng.below(97) == 0 ? static_cast<int16_t>(rng.next() >> 16) : 0; break;
    }
  }
}

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLevellerState();
    chosen = levellerKernel();
  }
  void TearDown() override { useLevellerKernel(chosen); }
  LevellerKernel chosen;
};

// The environment's choice where this processor runs it (ctest runs this test once more with
// PLIVOX_LEVELLER_KERNEL set), else the fastest kernel that it runs; the hook overrides both.
TEST_F(Kernels, TheChosenKernelIsTheAskedOrTheFastestThatRuns) {
  LevellerKernel fastest = LevellerKernel::reference;
#if defined(__i386__) || defined(__x86_64__)
  fastest = levellerKernelRuns(LevellerKernel::avx2)   ? LevellerKernel::avx2
            : levellerKernelRuns(LevellerKernel::sse2) ? LevellerKernel::sse2
                                                       : LevellerKernel::reference;
#endif
  LevellerKernel expected = fastest;
  const char* asked = getenv("PLIVOX_LEVELLER_KERNEL");
  for (LevellerKernel k : {LevellerKernel::reference, LevellerKernel::sse2, LevellerKernel::avx2})
    if (asked != nullptr && strcmp(asked, levellerKernelName(k)) == 0 && levellerKernelRuns(k))
      expected = k;
  EXPECT_STREQ(levellerKernelName(chosen), levellerKernelName(expected))
      << "PLIVOX_LEVELLER_KERNEL=" << (asked ? asked : "(unset)");
  EXPECT_TRUE(useLevellerKernel(LevellerKernel::reference));
  EXPECT_EQ(levellerKernel(), LevellerKernel::reference);
}

TEST_F(Kernels, AgreeWithTheReferenceFromUnusualGainsOnAdversarialBlocks) {
  const uint32_t seed = 0x5EEDF00D;
  Lcg rng{seed};
  MusicLike music{Lcg{seed ^ 0x51ED27u}};
  std::vector<int16_t> reference, fast;
  for (LevellerKernel kernel : runnableKernels()) {
    ASSERT_TRUE(useLevellerKernel(kernel));
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(::testing::Message() << levellerKernelName(kernel) << ", seed " << seed
                                        << " round " << round);
      levellerSettings.range = 1 + static_cast<int32_t>(rng.below(3));
      levellerSettings.speed = 1 + static_cast<int32_t>(rng.below(4));
      levellerSettings.bass = 1 + static_cast<int32_t>(rng.below(3));
      for (int b = 0; b < bandCount; ++b) {
        levellerState.bandGain[b] = riderGains[rng.below(sizeof riderGains / sizeof *riderGains)];
        for (int c = 0; c < 2; ++c)
          levellerState.limiterGain[b][c] =
              limiterGains[rng.below(sizeof limiterGains / sizeof *limiterGains)];
      }
      if (round % 8 == 0) music.startPassage(rng.below(3) != 0);
      const int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
      // Whole groups of 8 frames, a group and a few frames, short blocks, and long ones (split
      // as two segments, and past 4096 frames a part at a time).
      const uint32_t length = rng.below(3);
      const int32_t frames = length == 0   ? 8 * static_cast<int32_t>(1 + rng.below(64))
                             : length == 1 ? static_cast<int32_t>(1 + rng.below(600))
                                           : static_cast<int32_t>(500 + rng.below(9000));
      const size_t values = static_cast<size_t>(frames) * channels;
      reference.assign(values, 0);
      fillAdversarial(round % 3 == 0 ? 0 : rng.below(6), rng, music, reference.data(), values);
      fast = reference;

      const bool sameState = levelByBothPaths(reference, fast, frames, channels, values);
      ASSERT_EQ(fast, reference);
      ASSERT_TRUE(sameState);
    }
  }
}

}  // namespace
