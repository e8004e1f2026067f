// The hand-over queue of render's threads; see block_queue.h.
#include "block_queue.h"

bool BlockQueue::push(BlockBatch* batch) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancelled_) return false;
    batches_.push_back(batch);
  }
  // Notified after the lock is released, so that the woken thread need not wait for it; one batch
  // can serve only one waiter.
  changed_.notify_one();
  return true;
}

BlockBatch* BlockQueue::pop(int waitMs) {
  std::unique_lock<std::mutex> hold(lock_);
  auto ready = [this] { return cancelled_ || closed_ || !batches_.empty(); };
  if (waitMs < 0) changed_.wait(hold, ready);
  else changed_.wait_for(hold, std::chrono::milliseconds(waitMs), ready);
  // Cancelling wins over batches still queued, whereas a closed queue hands out what is left
  // before it gives null.
  if (cancelled_ || batches_.empty()) return nullptr;
  BlockBatch* batch = batches_.front();
  batches_.pop_front();
  return batch;
}

void BlockQueue::close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

void BlockQueue::cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
  }
  // Every waiter has to see the flag, not just one.
  changed_.notify_all();
}

bool BlockQueue::finished() {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_ || (closed_ && batches_.empty());
}
