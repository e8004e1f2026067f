// The quirks of sndfile_quirks.h. Runs on the reader's thread.
#include "sndfile_quirks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <mpg123.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// A chunk whose size says more than the file holds, as libsndfile logs it: "data : N (should
// be M)" with N > M (also "SSND", "riff", AU's "Data Size"). N near 0xFFFFFFFF is what streaming
// writers (ffmpeg, plivox itself) put in a header they cannot go back to: not a length, so no
// sign of a cut; nor is an M of libsndfile's "unknown" (a stream).
namespace {

bool claimsMoreThanThere(const std::string& line) {
  static const char* const chunks[] = {"data", "SSND", "riff", "RIFF", "Data Size"};
  bool named = false;
  for (const char* chunk : chunks) named = named || line.rfind(chunk, 0) == 0;
  size_t colon = line.find(':'), should = line.find("(should be ");
  if (!named || colon == std::string::npos || should == std::string::npos) return false;
  unsigned long long claimed = strtoull(line.c_str() + colon + 1, nullptr, 10);
  unsigned long long there = strtoull(line.c_str() + should + 11, nullptr, 10);
  return claimed > there && claimed < 0xFFFFFFF0ull && there < (unsigned long long)INT64_MAX;
}

}  // namespace

// libsndfile notes a chunk that claims more than the file holds (claimsMoreThanThere), and an
// Ogg stream without its last page as "File ended unexpectedly". The Ogg line is only a sign
// when it was there at the open or the input is a stream: libsndfile also writes it once it
// has read an intact file to its end.
bool sndfileSaysCut(SNDFILE* file, bool countOggLine) {
  char log[4096] = {0};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line;) {
    const char* end = strchr(line, '\n');
    std::string text(line, end ? (size_t)(end - line) : strlen(line));
    text.erase(0, text.find_first_not_of(" \t"));  // the AIFF and AU logs indent their chunks
    if (claimsMoreThanThere(text)) return true;
    if (countOggLine && text.find("ended unexpectedly") != std::string::npos) return true;
    if (!end) break;
    line = end + 1;
  }
  return false;
}

// The first `count` bytes (at most 16) of a pipe or FIFO, left in it for whoever reads next:
// tee copies without taking. false when `fd` is no pipe or the stream holds fewer bytes.
bool peekPipe(int fd, uint8_t* bytes, int32_t count) {
  int copy[2];
  if (pipe2(copy, O_CLOEXEC) != 0) return false;
  bool whole = false;
  for (;;) {
    ssize_t n = tee(fd, copy[1], (size_t)count, 0);
    if (n <= 0) break;  // the writer is gone without a byte, or fd is no pipe
    if (n >= count) {
      whole = read(copy[0], bytes, (size_t)count) == count;
      break;
    }
    // Fewer bytes than asked for so far: more may come unless the writer has gone.
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 0) < 0 || (wait.revents & POLLHUP)) break;
    char drop[16];
    if (read(copy[0], drop, (size_t)n) != n) break;  // empty the copy before the next try
    usleep(1000);
  }
  close(copy[0]);
  close(copy[1]);
  return whole;
}

// libsndfile makes its mpg123 handles with mpg123_new and offers no way to set their flags;
// this definition, found before libmpg123's own, makes every handle quiet. The errors still
// reach plivox as return codes.
extern "C" __attribute__((visibility("default"))) mpg123_handle* mpg123_new(const char* decoder,
                                                                     int* error) {
  typedef mpg123_handle* (*NewHandle)(const char*, int*);
  static NewHandle library = (NewHandle)dlsym(RTLD_NEXT, "mpg123_new");
  if (!library) {
    if (error) *error = MPG123_ERR;
    return nullptr;
  }
  mpg123_handle* handle = library(decoder, error);
  if (handle) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  return handle;
}
