// GlobalAlloc/GlobalFree: fixed blocks only, so a handle is the block's own address.
// The only state is the failure injection and the count of live blocks (kernel_faults.cpp,
// atomic words); the C heap is thread-safe.
#include <windows.h>
#include <winsim_test.h>

#include <stdlib.h>

#include "kernel_faults.h"

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~(UINT)GMEM_ZEROINIT) != GMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
  }
  if (winsim::takeKernelFailure(WINSIM_KERNEL_GLOBAL_ALLOC)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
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
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  winsim::countLiveBlock(1);
  return memory;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (memory) winsim::countLiveBlock(-1);
  free(memory);
  return NULL;
}
