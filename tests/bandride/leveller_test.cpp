// The leveller as a component: states of its own beside the plug-in's, and blocks handed in
// pieces against the same blocks in one call.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernels.h"
#include "leveller.h"
#include "signal_fixture.h"
#include "state_fixture.h"

namespace {

constexpr int16_t guard = 0x5A5A;

std::unique_ptr<LevellerState> newState() {
  return std::unique_ptr<LevellerState>(new LevellerState);
}

void expectSameBlock(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(actual[i], expected[i]) << "first difference at value " << i;
}

// Piece sizes for a block: fixed ones, then random ones from 0 up to past the block's end.
std::vector<int32_t> pieceSizes(Lcg& rng, int32_t frames, int style) {
  std::vector<int32_t> sizes;
  for (int32_t done = 0; done < frames;) {
    int32_t size = style == 0 ? 1 : style == 1 ? 7 : style == 2 ? 64
                 : static_cast<int32_t>(rng.below(rng.below(4) == 0 ? 3 : 2000));
    if (style == 3 && rng.below(16) == 0) size = frames;  // runs past the end: cut there
    sizes.push_back(size);
    done += size;
  }
  return sizes;
}

// Random blocks, each levelled once in one call of the reference path and once in pieces of
// any sizes through the kernel in use: the same output and the same state.
void expectPiecesGiveWhatOneCallGives() {
  const uint32_t seed = 0x9EC35u;
  Lcg rng{seed};
  MusicLike music{Lcg{seed ^ 0xA5A5u}};
  std::unique_ptr<LevellerState> whole = newState(), pieces = newState();
  std::vector<int16_t> one, many;
  for (int round = 0; round < 160; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
    if (round % 6 == 0) music.startPassage(rng.below(3) != 0);
    const LevellerChoices choices = {1 + static_cast<int32_t>(rng.below(3)),
                                     1 + static_cast<int32_t>(rng.below(4)),
                                     1 + static_cast<int32_t>(rng.below(3))};
    const int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
    int32_t frames = rng.below(8) == 0 ? static_cast<int32_t>(rng.below(9))
                                       : static_cast<int32_t>(1 + rng.below(4000));
    // A few blocks beyond the work arrays' capacity, cut into slices inside the pieces.
    if (round % 40 == 39)
      frames = bandBufferCapacity / channels + 1 + static_cast<int32_t>(rng.below(5000));
    const size_t values = static_cast<size_t>(frames) * channels;
    one.assign(values + 4, guard);
    music.fill(one.data(), values);
    many = one;

    levelBlockReference(whole.get(), choices, one.data(), frames, channels);
    LevellerBlock block;
    beginLevellerBlock(pieces.get(), choices, frames, channels, &block);
    int16_t* at = many.data();
    int32_t done = 0;
    for (int32_t size : pieceSizes(rng, frames, round % 4)) {
      int32_t taken = levelBlockPiece(pieces.get(), &block, at, size);
      ASSERT_EQ(taken, std::min(size, frames - done));
      at += static_cast<size_t>(taken) * channels;
      done += taken;
    }
    ASSERT_EQ(done, frames);
    expectSameBlock(many, one);
    const size_t compared = std::min(values, static_cast<size_t>(bandBufferCapacity));
    ASSERT_TRUE(StateSnapshot::capture(compared, pieces.get()) ==
                StateSnapshot::capture(compared, whole.get()));
  }
}

TEST(LevellerPieces, AnySplitOfABlockGivesWhatOneCallGives) {
  const LevellerKernel chosen = levellerKernel();
  for (LevellerKernel kernel :
       {LevellerKernel::reference, LevellerKernel::sse2, LevellerKernel::avx2}) {
    if (!useLevellerKernel(kernel)) continue;
    SCOPED_TRACE(levellerKernelName(kernel));
    expectPiecesGiveWhatOneCallGives();
  }
  useLevellerKernel(chosen);
}

TEST(LevellerPieces, OddBlocksAndPiecesHaveDefinedResults) {
  std::unique_ptr<LevellerState> state = newState();
  state->bandGain[bandLow] = -0x30000;
  std::vector<int16_t> samples(64, guard);
  LevellerBlock block;

  // No frames: the riders' magnitudes are stored, and no piece belongs to the block.
  beginLevellerBlock(state.get(), LevellerChoices{}, 0, 2, &block);
  EXPECT_EQ(state->bandGain[bandLow].load(), 0x30000);
  EXPECT_EQ(levelBlockPiece(state.get(), &block, samples.data(), 8), 0);
  EXPECT_EQ(samples, std::vector<int16_t>(64, guard));

  // Three channels pass untouched, but their frames are counted.
  StateSnapshot before = StateSnapshot::capture(64, state.get());
  beginLevellerBlock(state.get(), LevellerChoices{}, 10, 3, &block);
  EXPECT_EQ(levelBlockPiece(state.get(), &block, samples.data(), 6), 6);
  EXPECT_EQ(levelBlockPiece(state.get(), &block, samples.data(), 6), 4);
  EXPECT_EQ(samples, std::vector<int16_t>(64, guard));
  EXPECT_TRUE(StateSnapshot::capture(64, state.get()) == before);

  // A null piece levels nothing; frames past the block's end are not touched.
  beginLevellerBlock(state.get(), LevellerChoices{}, 5, 2, &block);
  EXPECT_EQ(levelBlockPiece(state.get(), &block, nullptr, 5), 0);
  EXPECT_EQ(levelBlockPiece(state.get(), &block, samples.data(), 32), 5);
  for (size_t i = 10; i < samples.size(); ++i) ASSERT_EQ(samples[i], guard) << i;
}

// Two levellers in one process share nothing: interleaving their blocks gives each what it
// gives alone, and neither touches the plug-in's.
TEST(LevellerStates, InstancesAreIndependent) {
  resetLevellerState();
  StateSnapshot plugin = StateSnapshot::capture(4096);
  std::unique_ptr<LevellerState> a = newState(), b = newState(), alone = newState();
  MusicLike loud{Lcg{1}}, quiet{Lcg{2}};
  loud.startPassage(true);
  quiet.startPassage(false);
  const LevellerChoices hard = {3, 4, 3}, soft = {1, 1, 1};
  std::vector<int16_t> blockA(2048), blockB(1024), blockAlone(2048);
  for (int round = 0; round < 20; ++round) {
    loud.fill(blockA.data(), blockA.size());
    quiet.fill(blockB.data(), blockB.size());
    blockAlone = blockA;
    levelBlock(a.get(), hard, blockA.data(), 1024, 2);
    levelBlock(b.get(), soft, blockB.data(), 1024, 1);
    levelBlock(alone.get(), hard, blockAlone.data(), 1024, 2);
    ASSERT_EQ(blockA, blockAlone) << "round " << round;
  }
  EXPECT_TRUE(StateSnapshot::capture(2048, a.get()) == StateSnapshot::capture(2048, alone.get()));
  EXPECT_FALSE(StateSnapshot::capture(1024, b.get()) == StateSnapshot::capture(1024, a.get()));
  EXPECT_TRUE(StateSnapshot::capture(4096) == plugin);

  resetLevellerState(a.get());
  EXPECT_TRUE(StateSnapshot::capture(0, a.get()) == StateSnapshot::capture(0, newState().get()));
}

// A state whose work arrays hold 1024 frames levels blocks of up to 1024 frames, whole or in
// pieces, as a full one does; a longer block passes it untouched and leaves it as it was.
TEST(LevellerStates, ASmallStateLevelsBlocksThatFitAsAFullOne) {
  const uint32_t seed = 0x5A11u;
  Lcg rng{seed};
  MusicLike music{Lcg{seed ^ 0x3C3Cu}};
  std::unique_ptr<LevellerState> full = newState();
  std::unique_ptr<SmallLevellerState> small(new SmallLevellerState);
  std::vector<int16_t> expected, actual;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
    if (round % 6 == 0) music.startPassage(rng.below(2) != 0);
    const int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
    const int32_t frames = round % 3 == 0 ? smallLevellerBlockFrames
                                          : static_cast<int32_t>(1 + rng.below(smallLevellerBlockFrames));
    const size_t values = static_cast<size_t>(frames) * channels;
    expected.assign(values, 0);
    music.fill(expected.data(), values);
    actual = expected;
    levelBlock(full.get(), LevellerChoices{}, expected.data(), frames, channels);
    LevellerBlock block;
    beginLevellerBlock(small.get(), LevellerChoices{}, frames, channels, &block);
    for (int32_t done = 0; done < frames; done += 100)
      levelBlockPiece(small.get(), &block, actual.data() + static_cast<size_t>(done) * channels, 100);
    expectSameBlock(actual, expected);
    ASSERT_TRUE(StateSnapshot::capture(values, small.get()) ==
                StateSnapshot::capture(values, full.get()));
  }

  for (int32_t channels : {1, 2}) {
    const int32_t frames = 2 * smallLevellerBlockFrames / channels + 1;
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    music.fill(samples.data(), samples.size());
    const std::vector<int16_t> before = samples;
    const StateSnapshot state = StateSnapshot::capture(0, small.get());
    levelBlock(small.get(), LevellerChoices{}, samples.data(), frames, channels);
    EXPECT_EQ(samples, before) << channels << " channels";
    EXPECT_TRUE(StateSnapshot::capture(0, small.get()) == state) << channels << " channels";
  }
}

}  // namespace
