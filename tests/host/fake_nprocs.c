/* For tests: the processor count that glibc's get_nprocs (and so
   std::thread::hardware_concurrency) answers, from PLIVOX_FAKE_NPROCS, loaded with LD_PRELOAD. */
#include <stdlib.h>

int get_nprocs(void) {
  const char* count = getenv("PLIVOX_FAKE_NPROCS");
  return count ? atoi(count) : 1;
}

int get_nprocs_conf(void) { return get_nprocs(); }
