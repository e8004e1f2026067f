// sync_file_range(SYNC_FILE_RANGE_WRITE) on whole pages written since the last start: it queues
// the writing and does not wait for it.
#include "write_back.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Large enough that the calls are few, small enough that the final flush finds little left.
const int64_t writebackStepBytes = 4 << 20;

}  // namespace

void startWriteback(int fd, int64_t* startedBytes) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const int64_t end = (int64_t)info.st_size & ~(int64_t)4095;  // whole pages: the last one may grow
  if (end - *startedBytes < writebackStepBytes) return;
  sync_file_range(fd, *startedBytes, end - *startedBytes, SYNC_FILE_RANGE_WRITE);
  *startedBytes = end;
}
