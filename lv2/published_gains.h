// The three learnt band gains as the last run call left them, for the state extension's save,
// which a host may call on another thread while run goes on. One writer (run) and any number
// of readers, as a sequence lock: the writer never waits, a reader retries while a write is
// under way, so that a save always sees the three gains of one instant.
#pragma once
#include <atomic>
#include <stdint.h>

struct PublishedGains {
  std::atomic<uint32_t> sequence{0};  // odd while the writer is between its two increments
  std::atomic<int32_t> gain[3] = {{0}, {0}, {0}};  // Q17, low, middle, high
};

// The orders, without standalone fences: a reader that sees any gain of a write under way
// (acquire on the gain, release on its store, which comes after the odd sequence number) also
// sees that odd number or a later one when it reads the sequence again, and retries.

// Audio thread (run) or, while nothing runs, the instantiation thread (restore).
inline void publishGains(PublishedGains& p, const int32_t gains[3]) {
  uint32_t s = p.sequence.load(std::memory_order_relaxed);
  p.sequence.store(s + 1, std::memory_order_relaxed);
  for (int band = 0; band < 3; ++band) p.gain[band].store(gains[band], std::memory_order_release);
  p.sequence.store(s + 2, std::memory_order_release);
}

// Any thread. Lock-free for the writer; a reader spins only for the length of one publish.
inline void readGains(const PublishedGains& p, int32_t gains[3]) {
  for (;;) {
    uint32_t before = p.sequence.load(std::memory_order_acquire);
    for (int band = 0; band < 3; ++band) gains[band] = p.gain[band].load(std::memory_order_acquire);
    if ((before & 1) == 0 && p.sequence.load(std::memory_order_relaxed) == before) return;
  }
}
