// The ring buffer's rules; see ring.h for which thread may call what. bytesHeld is published
// with release and read with acquire, so that the producer sees a reclaim only after the device
// is done with those bytes, and the consumer sees stored bytes once it sees their count.
#include "ring.h"

#include <string.h>

#include <windows.h>

bool ringAllocate(Ring& ring, int32_t size) {
  ring.bufferBase = static_cast<char*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size)));
  if (ring.bufferBase == nullptr) {
    ringDetach(ring);
    return false;
  }
  ring.bufferSize.store(size);
  ringFlush(ring);
  return true;
}

// On a closed ring this returns null and changes nothing, which lets ringRelease run twice and
// ringAllocate use it to clean up.
char* ringDetach(Ring& ring) {
  char* const memory = ring.bufferBase;
  ring.bufferBase = ring.writePos = ring.readPos = nullptr;
  ring.bufferSize.store(0);
  ring.bytesHeld.store(0);
  ring.bytesQueued.store(0);
  return memory;
}

void ringRelease(Ring& ring) {
  char* const memory = ringDetach(ring);
  if (memory != nullptr) GlobalFree(memory);
}

// Sent blocks still count as held, so ringMarkSent frees no room; ringReclaim does.
int32_t ringRoom(const Ring& ring) {
  return ring.bufferSize.load() - ring.bytesHeld.load(std::memory_order_acquire);
}

int32_t ringUnsent(const Ring& ring) {
  return ring.bytesHeld.load(std::memory_order_acquire) - ring.bytesQueued.load();
}

int32_t ringStore(Ring& ring, const char* data, int32_t length) {
  const int32_t room = ringRoom(ring);
  const int32_t n = length < room ? length : room;
  // Covers a full ring, a closed one and a length of zero or less. Full and empty both have
  // writePos == readPos; only the counts tell them apart.
  if (n <= 0) return 0;
  char* const end = ring.bufferBase + ring.bufferSize.load();
  const int32_t toEnd = static_cast<int32_t>(end - ring.writePos);
  // With 4096 bytes, writePos at offset 4000 and n = 200, 96 bytes go to the end, 104 to the
  // start, and writePos becomes offset 104.
  if (n > toEnd) {
    memcpy(ring.writePos, data, static_cast<size_t>(toEnd));
    memcpy(ring.bufferBase, data + toEnd, static_cast<size_t>(n - toEnd));
    ring.writePos = ring.bufferBase + (n - toEnd);
  } else {
    memcpy(ring.writePos, data, static_cast<size_t>(n));
    ring.writePos += n;
    // An exact fit wraps at once, so writePos never rests on the end.
    if (ring.writePos == end) ring.writePos = ring.bufferBase;
  }
  ring.bytesHeld.fetch_add(n, std::memory_order_release);
  return n;
}

void ringDropUnsent(Ring& ring) {
  ring.writePos = ring.readPos;
  ring.bytesHeld.store(ring.bytesQueued.load(), std::memory_order_release);
}

// With 4096 bytes, readPos at offset 3584, 1500 unsent and 1024 wanted, this gives 512; once those
// are marked sent, the next call gives 988 from the start.
int32_t ringUnsentSpan(const Ring& ring, int32_t wanted) {
  const int32_t unsent = ringUnsent(ring);
  int32_t length = wanted < unsent ? wanted : unsent;
  const int32_t toEnd =
      static_cast<int32_t>(ring.bufferBase + ring.bufferSize.load() - ring.readPos);
  if (length > toEnd) length = toEnd;
  return length > 0 ? length : 0;
}

// Pass no more than ringUnsentSpan returned: the wrap tests only for equality with the end.
void ringMarkSent(Ring& ring, int32_t length) {
  ring.bytesQueued.fetch_add(length);
  ring.readPos += length;
  if (ring.readPos == ring.bufferBase + ring.bufferSize.load()) ring.readPos = ring.bufferBase;
}

// Moves no position: the oldest sent bytes lie furthest behind readPos, so shrinking the count
// frees them first. bytesQueued drops before bytesHeld so that it never exceeds it.
void ringReclaim(Ring& ring, int32_t length) {
  ring.bytesQueued.fetch_sub(length);
  ring.bytesHeld.fetch_sub(length, std::memory_order_release);
}

void ringFlush(Ring& ring) {
  ring.writePos = ring.readPos = ring.bufferBase;
  ring.bytesQueued.store(0);
  ring.bytesHeld.store(0, std::memory_order_release);
}
