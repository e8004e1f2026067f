// The counting allocator forwarders of allocation_hook.h. Each forwards to the allocator that
// the process would otherwise use: the sanitizer runtime's __interceptor_* functions in the
// sanitizer builds, glibc's __libc_* functions otherwise (both weak here, so whichever exists
// is used). Nothing in here may allocate.
#include "allocation_hook.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstddef>
#include <new>

extern "C" {
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
void* __interceptor_memalign(size_t, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
void* __libc_malloc(size_t) __attribute__((weak));
void* __libc_calloc(size_t, size_t) __attribute__((weak));
void* __libc_realloc(void*, size_t) __attribute__((weak));
void* __libc_memalign(size_t, size_t) __attribute__((weak));
void __libc_free(void*) __attribute__((weak));
}

// The plug-in must find these definitions, whatever the build's default visibility. They run
// before the sanitizers' runtime has set itself up (its own start-up allocates), so they are
// left uninstrumented.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
#define VISIBLE __attribute__((visibility("default"))) UNINSTRUMENTED

namespace {

// Plain words reached through the compiler's atomic built-ins: std::atomic's members are
// functions of their own, which the sanitizers would instrument.
bool counting = false;
size_t allocations = 0;
size_t allocationBytes = 0;

UNINSTRUMENTED inline void count(size_t bytes) {
  if (__atomic_load_n(&counting, __ATOMIC_RELAXED)) {
    __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&allocationBytes, bytes, __ATOMIC_RELAXED);
  }
}

UNINSTRUMENTED void* underlyingMalloc(size_t n) {
  return __interceptor_malloc ? __interceptor_malloc(n) : __libc_malloc(n);
}
UNINSTRUMENTED void* underlyingMemalign(size_t alignment, size_t n) {
  return __interceptor_memalign ? __interceptor_memalign(alignment, n) : __libc_memalign(alignment, n);
}
UNINSTRUMENTED void underlyingFree(void* p) {
  if (__interceptor_free)
    __interceptor_free(p);
  else
    __libc_free(p);
}

}  // namespace

void startCountingAllocations() {
  __atomic_store_n(&allocations, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&allocationBytes, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&counting, true, __ATOMIC_RELAXED);
}

size_t stopCountingAllocations() {
  __atomic_store_n(&counting, false, __ATOMIC_RELAXED);
  return __atomic_load_n(&allocations, __ATOMIC_RELAXED);
}

size_t countedAllocationBytes() { return __atomic_load_n(&allocationBytes, __ATOMIC_RELAXED); }

extern "C" {

VISIBLE void* malloc(size_t n) {
  count(n);
  return underlyingMalloc(n);
}

VISIBLE void* calloc(size_t count_, size_t n) {
  count(count_ * n);
  return __interceptor_calloc ? __interceptor_calloc(count_, n) : __libc_calloc(count_, n);
}

VISIBLE void* realloc(void* p, size_t n) {
  count(n);
  return __interceptor_realloc ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}

VISIBLE void free(void* p) { underlyingFree(p); }

VISIBLE void* memalign(size_t alignment, size_t n) {
  count(n);
  return underlyingMemalign(alignment, n);
}

VISIBLE void* aligned_alloc(size_t alignment, size_t n) {
  count(n);
  return underlyingMemalign(alignment, n);
}

VISIBLE int posix_memalign(void** out, size_t alignment, size_t n) {
  count(n);
  void* p = underlyingMemalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

// operator new and delete over the forwarders above, visible to the plug-in as malloc is.
namespace {
UNINSTRUMENTED void* newBlock(size_t n, size_t alignment) {
  if (n == 0) n = 1;
  void* p = alignment > alignof(std::max_align_t) ? memalign(alignment, n) : malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

VISIBLE void* operator new(size_t n) { return newBlock(n, 0); }
VISIBLE void* operator new[](size_t n) { return newBlock(n, 0); }
VISIBLE void* operator new(size_t n, std::align_val_t a) { return newBlock(n, static_cast<size_t>(a)); }
VISIBLE void* operator new[](size_t n, std::align_val_t a) { return newBlock(n, static_cast<size_t>(a)); }
VISIBLE void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return malloc(n == 0 ? 1 : n);
}
VISIBLE void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return malloc(n == 0 ? 1 : n);
}
VISIBLE void operator delete(void* p) noexcept { free(p); }
VISIBLE void operator delete[](void* p) noexcept { free(p); }
VISIBLE void operator delete(void* p, size_t) noexcept { free(p); }
VISIBLE void operator delete[](void* p, size_t) noexcept { free(p); }
VISIBLE void operator delete(void* p, std::align_val_t) noexcept { free(p); }
VISIBLE void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
VISIBLE void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
VISIBLE void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
