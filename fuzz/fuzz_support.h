// What the fuzz targets share: a scratch folder of the process's own (so that the processes of
// a parallel run never share a file), whole-file writes, and the way a target reports a
// finding. Each target runs its inputs on one thread.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace fuzz {

// A fresh folder of this process's own, under $PLIVOX_FUZZ_SCRATCH, else /dev/shm (where
// the profile files' fsync costs nothing), else $TMPDIR or /tmp. Made on first use; removed
// with its files when the process exits normally.
const std::string& scratchFolder();
// Replaces the file at `path` with the bytes; a failure is the environment's, not a finding,
// and ends the process.
void writeFile(const std::string& path, const void* data, size_t size);
// A finding: prints the message and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fuzz

#define FUZZ_CHECK(condition, ...)      \
  do {                                  \
    if (!(condition)) fuzz::fail(__VA_ARGS__); \
  } while (0)
