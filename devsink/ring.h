// Ring: the ring buffer of the open device. The player's thread stores bytes at writePos; the
// writer thread hands the unsent bytes from readPos to the device in blocks (marks them sent)
// and reclaims them when the device has played them. Who may do what:
//   - ringStore, ringDropUnsent: the producer (the player's thread) only; they move writePos.
//   - ringUnsentSpan, ringMarkSent, ringReclaim: the consumer (the writer thread) only; they
//     move readPos and the counts. The caller holds its lock around them, so that ringFlush
//     (also under that lock) never falls between a block's sending and its marking.
//   - ringFlush: with the lock held and no block left at the device.
//   - ringRoom, ringUnsent: any thread; one atomic word each, a reader sees a value from just
//     before or just after a concurrent change.
// Invariants: 0 <= bytesQueued <= bytesHeld <= bufferSize; the unsent bytes (bytesHeld -
// bytesQueued) lie from readPos on, wrapping; the bytes the device may be reading lie in the
// bytesQueued bytes before readPos, and ringStore never overwrites them.
#pragma once
#include <stdint.h>
#include <atomic>

struct Ring {
  char* bufferBase;                   // GlobalAlloc(GMEM_FIXED); null while closed
  std::atomic<int32_t> bufferSize;    // a multiple of 1024, at least 4096; 0 while closed
  char* writePos;                     // producer only
  char* readPos;                      // consumer only (ringFlush under the lock)
  std::atomic<int32_t> bytesHeld;     // stored and not yet reclaimed; includes bytesQueued
  std::atomic<int32_t> bytesQueued;   // marked sent and not yet reclaimed
};

// Allocates `size` bytes and empties the ring; false (nothing held) if the memory cannot be had.
bool ringAllocate(Ring& ring, int32_t size);
// Frees the memory and returns the ring to all zeros.
void ringRelease(Ring& ring);
// Returns the memory without freeing it and zeroes the ring: for memory that a device may
// still read, which its new owner frees once the device has let go.
char* ringDetach(Ring& ring);

// Free room: bufferSize - bytesHeld.
int32_t ringRoom(const Ring& ring);
// Bytes stored and not yet marked sent.
int32_t ringUnsent(const Ring& ring);
// Copies min(length, room) bytes at writePos, wrapping at the end; returns how many.
int32_t ringStore(Ring& ring, const char* data, int32_t length);
// Forgets the unsent bytes: writePos goes back to readPos. Blocks at the device stay counted.
void ringDropUnsent(Ring& ring);

// The length of the next block at readPos: `wanted`, cut to the unsent bytes and to the end of
// the ring (a block never wraps; the rest follows from bufferBase).
int32_t ringUnsentSpan(const Ring& ring, int32_t wanted);
// `length` bytes at readPos have gone to the device: readPos moves on, bytesQueued grows.
void ringMarkSent(Ring& ring, int32_t length);
// The device has played a block of `length` bytes: its room is free again.
void ringReclaim(Ring& ring, int32_t length);
// Empties the ring: both positions at bufferBase, no byte held or queued.
void ringFlush(Ring& ring);
