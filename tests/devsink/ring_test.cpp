// The Ring on its own: what store, the unsent span, mark sent, reclaim, drop and flush do to
// the positions and counts, driven as the player's and the writer thread's sides drive it.
#include <gtest/gtest.h>

#include <string>

#include <winsim_test.h>

#include "ring.h"

namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ringAllocate(ring, 4096)); }
  void TearDown() override { ringRelease(ring); }

  // Stores `n` bytes of a counting pattern; returns how many the ring took.
  int32_t store(int32_t n) {
    std::string bytes(static_cast<size_t>(n), '\0');
    for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(stored + i);
    const int32_t taken = ringStore(ring, bytes.data(), n);
    stored += taken;
    return taken;
  }
  // Sends the next block as the writer thread does: span, then mark sent. Returns its length.
  int32_t send(int32_t wanted, const char** at = nullptr) {
    const int32_t length = ringUnsentSpan(ring, wanted);
    if (at) *at = ring.readPos;
    ringMarkSent(ring, length);
    return length;
  }
  void expectCounts(int32_t held, int32_t queued) {
    EXPECT_EQ(ring.bytesHeld.load(), held);
    EXPECT_EQ(ring.bytesQueued.load(), queued);
    EXPECT_EQ(ringRoom(ring), 4096 - held);
    EXPECT_EQ(ringUnsent(ring), held - queued);
  }

  Ring ring = {};
  int32_t stored = 0;
};

TEST_F(RingTest, StoreTakesNoMoreThanTheRoomAndWraps) {
  EXPECT_EQ(store(3000), 3000);
  EXPECT_EQ(store(3000), 1096);  // only the room: nothing the device holds is overwritten
  EXPECT_EQ(ring.writePos, ring.bufferBase);  // ended exactly at the end
  expectCounts(4096, 0);
  EXPECT_EQ(store(1), 0);

  EXPECT_EQ(send(2048), 2048);
  ringReclaim(ring, 2048);
  expectCounts(2048, 0);
  EXPECT_EQ(store(3000), 2048);
  EXPECT_EQ(ring.writePos, ring.bufferBase + 2048);
  // The bytes from the wrap on continue the stream.
  EXPECT_EQ(ring.bufferBase[0], static_cast<char>(4096));
  EXPECT_EQ(ring.bufferBase[2047], static_cast<char>(4096 + 2047));
}

TEST_F(RingTest, UnsentSpanIsCutToTheUnsentBytesAndToTheEnd) {
  const struct {
    int32_t wanted, expected;
  } cases[] = {{1000, 1000}, {5000, 2000}, {0, 0}, {-5, 0}};
  store(3000);
  const char* at = nullptr;
  EXPECT_EQ(send(1000, &at), 1000);
  EXPECT_EQ(at, ring.bufferBase);
  for (const auto& c : cases)
    EXPECT_EQ(ringUnsentSpan(ring, c.wanted), c.expected) << c.wanted;

  // Across the end: the block stops there and the rest follows from bufferBase.
  send(2000);
  ringReclaim(ring, 3000);
  store(2000);  // 1096 to the end, 904 from the start
  EXPECT_EQ(send(5000, &at), 1096);
  EXPECT_EQ(at, ring.bufferBase + 3000);
  EXPECT_EQ(ring.readPos, ring.bufferBase);
  EXPECT_EQ(send(5000), 904);
  expectCounts(2000, 2000);
}

TEST_F(RingTest, DropKeepsTheQueuedBlocksAndFlushEmptiesEverything) {
  store(3000);
  send(1024);
  ringDropUnsent(ring);
  expectCounts(1024, 1024);
  EXPECT_EQ(ring.writePos, ring.readPos);
  // What is stored next starts where the queued bytes end and never reaches them.
  EXPECT_EQ(store(4096), 4096 - 1024);
  ringReclaim(ring, 1024);
  expectCounts(3072, 0);

  ringFlush(ring);
  expectCounts(0, 0);
  EXPECT_EQ(ring.readPos, ring.bufferBase);
  EXPECT_EQ(ring.writePos, ring.bufferBase);
}

TEST(RingMemory, AllocateAndDetach) {
  Ring ring = {};
  winsimFailGlobalAlloc(1);
  EXPECT_FALSE(ringAllocate(ring, 4096));
  EXPECT_EQ(ring.bufferBase, nullptr);
  EXPECT_EQ(ring.bufferSize.load(), 0);

  WinsimLiveObjects before, after;
  winsimLiveObjects(&before);
  ASSERT_TRUE(ringAllocate(ring, 8192));
  char* const memory = ring.bufferBase;
  EXPECT_EQ(ringDetach(ring), memory);  // the caller owns it now
  EXPECT_EQ(ring.bufferBase, nullptr);
  ringRelease(ring);  // frees nothing more
  winsimLiveObjects(&after);
  EXPECT_EQ(after.globalBlocks, before.globalBlocks + 1);
  GlobalFree(memory);
}

}  // namespace
