// Streams past 4 GiB through plivox, made and checked on the fly, so that no file of that size
// is ever on disk: a WAV on standard input with a stream's unknown sizes (as ffmpeg writes to a
// pipe), 16-bit or float, is read to its end and streamed out whole, byte for byte (the float
// samples are exact 16-bit values), to standard output; AU, whose sizes are 32 bits wide,
// stops with its limit named when the stream gets there. Some seconds a case: the plain native
// build runs it, the sanitizer builds leave it out (tests/host/CMakeLists.txt).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "host_test.h"

namespace {

const int64_t streamBytes = (1ll << 32) + (1 << 20);  // 4 GiB of audio and a megabyte more
const size_t pieceBytes = 1 << 20;
const size_t headerBytes = 44;  // of plivox's 16-bit output

// Piece n of the audio: a pattern of a megabyte whose first 8 bytes are n, so that a byte or a
// piece lost, doubled or moved shows. 16-bit stereo: whole frames in every piece.
void fillPiece(std::vector<uint8_t>* piece, int64_t n) {
  if (piece->size() != pieceBytes) {
    piece->resize(pieceBytes);
    for (size_t i = 0; i < pieceBytes; ++i) (*piece)[i] = (uint8_t)(i * 37 ^ i >> 9);
  }
  memcpy(piece->data(), &n, sizeof n);
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= (size_t)n;
  }
  return true;
}

// A streamed WAV of streamBytes, stereo at 44.1 kHz, into `fd` until it is whole or its reader
// has gone; closes `fd`. 16-bit: the pieces as they are; float: each 16-bit sample s of them
// as s / 32768, twice the bytes, so that half as many pieces make the stream.
void feed(int fd, bool asFloat) {
  WavLayout layout;
  layout.unknownSizes = true;
  if (asFloat) layout.bits = 32, layout.formatTag = 3;
  std::vector<uint8_t> header = wavFileBytes(layout, {});
  std::vector<uint8_t> piece;
  std::vector<float> floats(asFloat ? pieceBytes / 2 : 0);
  const int64_t bytesPerPiece = (int64_t)pieceBytes * (asFloat ? 2 : 1);
  bool open = writeAll(fd, header.data(), header.size());
  for (int64_t n = 0; open && n * bytesPerPiece < streamBytes; ++n) {
    fillPiece(&piece, n);
    const uint8_t* bytes = piece.data();
    if (asFloat) {
      for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = (float)(int16_t)(piece[2 * i] | piece[2 * i + 1] << 8) / 32768.0f;
      bytes = (const uint8_t*)floats.data();
    }
    open = writeAll(fd, bytes, (size_t)std::min(bytesPerPiece, streamBytes - n * bytesPerPiece));
  }
  close(fd);
}

struct Drained {
  int64_t dataBytes = -1;  // after the 44-byte header
  int64_t firstWrong = -1;  // the first data byte that is not the stream's
};

// Reads a streamed WAV to its end and compares its data with what feed sent.
void drainAndCompare(int fd, Drained* drained) {
  std::vector<uint8_t> got(pieceBytes), want;
  size_t headerLeft = headerBytes;
  int64_t at = 0;
  for (;;) {
    ssize_t n = read(fd, got.data(), headerLeft ? headerLeft : pieceBytes - (size_t)(at % pieceBytes));
    if (n <= 0) break;
    if (headerLeft) {
      headerLeft -= (size_t)n;
      if (!headerLeft) drained->dataBytes = 0;
      continue;
    }
    if (at % (int64_t)pieceBytes == 0) fillPiece(&want, at / (int64_t)pieceBytes);
    if (drained->firstWrong < 0 && memcmp(got.data(), want.data() + at % pieceBytes, (size_t)n) != 0)
      drained->firstWrong = at;
    at += n;
    drained->dataBytes = at;
  }
  close(fd);
}

void drainAway(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> bytes(pieceBytes);
  while (fd >= 0 && read(fd, bytes.data(), bytes.size()) > 0) {
  }
  if (fd >= 0) close(fd);
}

using LargeStream = HostTest;

}  // namespace

TEST_F(LargeStream, PastFourGiBIsReadWholeAndWrittenOrStoppedAtItsFormatsLimit) {
  signal(SIGPIPE, SIG_IGN);  // feed's writes fail once plivox has stopped reading
  const std::string fifo = folder + "/out.au", errorPath = folder + "/err.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool floatInput;
    bool toStandardOutput;
    int exitCode;
    std::string errorText;
  } const cases[] = {
      {"streamed WAV out", {"render", "-", "-", "--no-dsp", "-q"}, false, true, 0, ""},
      {"float in, streamed WAV out", {"render", "-", "-", "--no-dsp", "-q", "--bits", "16"}, true,
       true, 0, ""},
      {"AU into a FIFO", {"render", "-", fifo, "--no-dsp", "-q"}, false, false, 1,
       "plivox: cannot write " + fifo + ": more than the 4 GiB of audio that AU holds; write "
       ".wav (RF64 past 4 GiB), .w64, .caf or .flac\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      dup2(c.toStandardOutput ? out[1] : open("/dev/null", O_WRONLY), 1);
      dup2(open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execPlivox(c.arguments);
    }
    close(in[0]);
    close(out[1]);
    Drained drained;
    std::thread feeder(feed, in[1], c.floatInput);
    std::thread drainer = c.toStandardOutput ? std::thread(drainAndCompare, out[0], &drained)
                                               : std::thread(drainAway, fifo);
    int status = 0;
    waitpid(child, &status, 0);
    feeder.join();
    drainer.join();
    if (!c.toStandardOutput) close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_EQ(readText(errorPath), c.errorText);
    if (c.toStandardOutput) {
      EXPECT_EQ(drained.dataBytes, c.floatInput ? streamBytes / 2 : streamBytes);
      EXPECT_EQ(drained.firstWrong, -1);
    }
  }
}
