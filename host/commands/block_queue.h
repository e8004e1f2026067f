// A bounded hand-over of blocks between the threads of render: a fixed number of blocks
// circulates through three queues (free -> read -> levelled -> free), so that reading and
// decoding, levelling and encoding and writing overlap while memory stays bounded. Each queue
// has its own mutex; a block belongs to whichever thread took it last. cancel() wakes every
// waiter for good: the way out after an error or a stop.
#pragma once
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Up to `maxBlocks` DSP blocks of one stream, with their frame counts as they were read.
struct BlockBatch {
  // Left uninitialised (new[] of a plain type): a short file touches, and so pays for, only
  // the pages it fills.
  std::unique_ptr<uint8_t[]> bytes;
  std::vector<int32_t> blockFrames;  // one entry per block, in order
  int32_t frames = 0;                // total after the DSP (it may shorten a block)
};

class BlockQueue {
 public:
  // false if the queue was cancelled (the batch stays the caller's).
  bool push(BlockBatch* batch);
  // The next batch; null once the queue is closed and empty, or cancelled, or (with
  // waitMs >= 0) when nothing came within waitMs: finished() tells these apart.
  BlockBatch* pop(int waitMs = -1);
  bool finished();
  // No more pushes: pop drains what is there, then returns null.
  void close();
  void cancel();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<BlockBatch*> batches_;
  bool closed_ = false;
  bool cancelled_ = false;
};
