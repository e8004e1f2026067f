// Each vector kernel against the reference path bit for bit, forced in turn through the test
// hook (a machine runs only one of them inside processSamples), from unusual starting gains:
// rider gains out of range or negative, limiter gains recovering, at the edges of what the
// vector form takes and beyond; and the choice of the kernel.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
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

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLevellerState();
    chosen = levellerKernel();
  }
  void TearDown() override { useLevellerKernel(chosen); }
  LevellerKernel chosen;
};

TEST_F(Kernels, TheChosenKernelIsTheFastestThatRuns) {
  const char* asked = getenv("PLIVOX_LEVELLER_KERNEL");
  if (asked != nullptr) {
    EXPECT_STREQ(levellerKernelName(chosen), asked) << "the environment forces the kernel";
    return;
  }
#if defined(__i386__) || defined(__x86_64__)
  LevellerKernel fastest = levellerKernelRuns(LevellerKernel::avx2)   ? LevellerKernel::avx2
                           : levellerKernelRuns(LevellerKernel::sse2) ? LevellerKernel::sse2
                                                                      : LevellerKernel::reference;
  EXPECT_EQ(chosen, fastest) << levellerKernelName(chosen);
#endif
  EXPECT_TRUE(levellerKernelRuns(LevellerKernel::reference));
  EXPECT_TRUE(useLevellerKernel(LevellerKernel::reference));
  EXPECT_EQ(levellerKernel(), LevellerKernel::reference);
}

TEST_F(Kernels, AgreeWithTheReferenceFromUnusualGains) {
  const uint32_t seed = 0x5EEDF00D;
  Lcg rng{seed};
  MusicLike music{Lcg{seed ^ 0x51ED27u}};
  std::vector<int16_t> reference, fast;
  for (LevellerKernel kernel : runnableKernels()) {
    ASSERT_TRUE(useLevellerKernel(kernel));
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(::testing::Message() << levellerKernelName(kernel) << ", seed " << seed
                                        << " round " << round);
      levellerSettings.range = 1 + static_cast<int32_t>(rng.below(3));
      levellerSettings.speed = 1 + static_cast<int32_t>(rng.below(4));
      levellerSettings.bass = 1 + static_cast<int32_t>(rng.below(3));
      for (int b = 0; b < bandCount; ++b) {
        levellerState.bandGain[b] = riderGains[rng.below(sizeof riderGains / sizeof *riderGains)];
        for (int c = 0; c < 2; ++c)
          levellerState.limiterGain[b][c] = limiterGains[rng.below(sizeof limiterGains / sizeof *limiterGains)];
      }
      if (round % 8 == 0) music.startPassage(rng.below(3) != 0);
      const int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
      // Whole groups of 8 frames, a group and a few frames, and short blocks.
      const int32_t frames = rng.below(2) == 0 ? 8 * static_cast<int32_t>(1 + rng.below(64))
                                               : static_cast<int32_t>(1 + rng.below(600));
      const size_t values = static_cast<size_t>(frames) * channels;
      reference.assign(values, 0);
      music.fill(reference.data(), values);
      fast = reference;

      StateSnapshot start = StateSnapshot::capture(values);
      processSamplesReference(reference.data(), frames, 16, channels);
      StateSnapshot afterReference = StateSnapshot::capture(values);
      start.restore();
      processSamples(nullptr, fast.data(), frames, 16, channels);
      ASSERT_EQ(fast, reference);
      ASSERT_TRUE(StateSnapshot::capture(values) == afterReference);
    }
  }
}

}  // namespace
