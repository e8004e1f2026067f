// The one choice of the kernel that levels a block: the processor's features are read once,
// the environment may ask for a kernel that they allow, and a test may force one.
// Thread: any; the features and the startup choice are made on first use (thread-safe static
// initialisation) and are read-only afterwards; forcedKernel is a relaxed atomic, as a test
// sets it between blocks.
#include "kernels.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>

namespace {

constexpr const char* kernelNames[] = {"reference", "sse2", "avx2"};

// Which kernels this processor runs, indexed by LevellerKernel: CPUID read once.
struct KernelSupport {
  bool runs[3];
};

KernelSupport probeProcessor() {
  KernelSupport support = {{true, false, false}};
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  support.runs[static_cast<int>(LevellerKernel::sse2)] = __builtin_cpu_supports("sse2");
  support.runs[static_cast<int>(LevellerKernel::avx2)] = __builtin_cpu_supports("avx2");
#endif
  return support;
}

const KernelSupport& processorSupport() {
  static const KernelSupport support = probeProcessor();
  return support;
}

// PLIVOX_LEVELLER_KERNEL where the processor runs it, else the fastest that it runs.
LevellerKernel startupKernel() {
  const char* asked = getenv("PLIVOX_LEVELLER_KERNEL");
  for (LevellerKernel k : {LevellerKernel::reference, LevellerKernel::sse2, LevellerKernel::avx2})
    if (asked != nullptr && strcmp(asked, levellerKernelName(k)) == 0 && levellerKernelRuns(k))
      return k;
  for (LevellerKernel k : {LevellerKernel::avx2, LevellerKernel::sse2})
    if (levellerKernelRuns(k)) return k;
  return LevellerKernel::reference;
}

std::atomic<int> forcedKernel{-1};

}  // namespace

const char* levellerKernelName(LevellerKernel kernel) {
  return kernelNames[static_cast<int>(kernel)];
}

bool levellerKernelRuns(LevellerKernel kernel) {
  const int index = static_cast<int>(kernel);
  return index >= 0 && index < 3 && processorSupport().runs[index];
}

LevellerKernel levellerKernel() {
  static const LevellerKernel chosen = startupKernel();
  int forced = forcedKernel.load(std::memory_order_relaxed);
  return forced >= 0 ? static_cast<LevellerKernel>(forced) : chosen;
}

bool useLevellerKernel(LevellerKernel kernel) {
  if (!levellerKernelRuns(kernel)) return false;
  forcedKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
  return true;
}

LevelRangeFn levellerKernelRange(LevellerKernel kernel) {
  switch (kernel) {
#if defined(__i386__) || defined(__x86_64__)
    case LevellerKernel::avx2: return levelRangeAvx2;
    case LevellerKernel::sse2: return levelRangeSse2;
#endif
    default: return levelRangeReference;
  }
}
