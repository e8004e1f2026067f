// GlobalAlloc/GlobalFree: fixed blocks only, so a handle is the block's own address.
// The only state is the test's count of allocations to refuse (atomic); the C heap is
// thread-safe.
#include <windows.h>
#include <winsim_test.h>

#include <stdlib.h>

#include <atomic>

static std::atomic<int> allocationsToFail{0};

void winsimFailGlobalAlloc(int count) { allocationsToFail.store(count); }

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~(UINT)GMEM_ZEROINIT) != GMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  for (int left = allocationsToFail.load(); left > 0;) {
    if (allocationsToFail.compare_exchange_weak(left, left - 1)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return NULL;
    }
  }
  // The plug-ins are 32-bit programs, which never get a block of 2 GiB or more; refusing here
  // also keeps sanitizer builds from aborting on an absurd size.
  if (bytes > 0x7FFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  // Windows hands out a valid block for 0 bytes too.
  SIZE_T size = bytes ? bytes : 1;
  void* memory = (flags & GMEM_ZEROINIT) ? calloc(1, size) : malloc(size);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  free(memory);
  return NULL;
}
