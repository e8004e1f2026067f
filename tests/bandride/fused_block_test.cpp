// The fast path's kernels against the reference path bit for bit from unusual starting gains:
// rider gains out of range or negative, limiter gains recovering, at the edges of what the
// vector form takes and beyond. On x86-64 each copy of the vector kernel is run (the SSE2 one,
// and the AVX2 one where the processor has it), since a machine runs only one of them inside
// processSamples; elsewhere the one-pass scalar form.
#include <gtest/gtest.h>

#include <limits.h>
#include <string>
#include <vector>

#include "fused_block.h"
#include "leveller_state.h"
#include "process_samples.h"
#include "signal_fixture.h"

namespace {

struct Kernel {
  const char* name;
  void (*level)(int16_t*, int32_t, int32_t);
};

std::vector<Kernel> kernels() {
  std::vector<Kernel> list = {{"levelBlockFused", levelBlockFused}};
#if defined(__x86_64__)
  list.push_back({"levelBlockSse2", levelBlockSse2});
  if (__builtin_cpu_supports("avx2")) list.push_back({"levelBlockAvx2", levelBlockAvx2});
#endif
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

class FusedKernels : public ::testing::Test {
 protected:
  void SetUp() override { resetLevellerState(); }
};

TEST_F(FusedKernels, AgreeWithTheReferenceFromUnusualGains) {
  const uint32_t seed = 0x5EEDF00D;
  Lcg rng{seed};
  MusicLike music{Lcg{seed ^ 0x51ED27u}};
  std::vector<int16_t> reference, fast;
  for (const Kernel& kernel : kernels()) {
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(::testing::Message() << kernel.name << ", seed " << seed << " round " << round);
      levellerSettings.range = 1 + static_cast<int32_t>(rng.below(3));
      levellerSettings.speed = 1 + static_cast<int32_t>(rng.below(4));
      levellerSettings.bass = 1 + static_cast<int32_t>(rng.below(3));
      for (int b = 0; b < bandCount; ++b) {
        levellerSettings.bandGain[b] = riderGains[rng.below(sizeof riderGains / sizeof *riderGains)];
        for (int c = 0; c < 2; ++c)
          limiterGain[b][c] = limiterGains[rng.below(sizeof limiterGains / sizeof *limiterGains)];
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

      LevellerState start = LevellerState::capture(values);
      processSamplesReference(reference.data(), frames, 16, channels);
      LevellerState afterReference = LevellerState::capture(values);
      start.restore();
      kernel.level(fast.data(), frames, channels);
      ASSERT_EQ(fast, reference);
      ASSERT_TRUE(LevellerState::capture(values) == afterReference);
    }
  }
}

}  // namespace
