// The installed libsndfile against what sndfile_quirks.h expects of it: a file cut short is
// told from libsndfile's log text, in the words this libsndfile uses, and an intact file is
// not. A libsndfile that words its log otherwise fails here, not in a user's cut file that
// plivox would then read without its warning.
#include <sndfile.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"
#include "sndfile_quirks.h"

namespace fs = std::filesystem;

namespace {

// Writes `frames` stereo frames of a tone in `format`, then cuts `cutBytes` off the end.
void writeTone(const std::string& path, int format, int frames, int cutBytes) {
  SF_INFO info = {};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<short> samples(2 * frames);
  for (int i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = (short)((i * 97) % 20000 - 10000);
  ASSERT_EQ(sf_writef_short(file, samples.data(), frames), frames);
  sf_close(file);
  if (cutBytes > 0) {
    ASSERT_EQ(truncate(path.c_str(), (off_t)(fs::file_size(path) - cutBytes)), 0);
  }
}

std::string logOf(SNDFILE* file) {
  char log[4096] = {0};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  return log;
}

// Opens `path` as the reader would: a file by name, or (asStream) its bytes through a pipe,
// then read to the end, as a stream's cut shows only there.
struct Opened {
  SNDFILE* file = nullptr;
  std::thread writer;
  ~Opened() {
    if (file) sf_close(file);
    if (writer.joinable()) writer.join();
  }
};

void open(const std::string& path, bool asStream, Opened* opened) {
  SF_INFO info = {};
  if (!asStream) {
    opened->file = sf_open(path.c_str(), SFM_READ, &info);
    return;
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  opened->writer = std::thread([bytes, fd = ends[1]] {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    close(fd);
  });
  opened->file = sf_open_fd(ends[0], SFM_READ, &info, 1);
  if (!opened->file) return;
  std::vector<short> frames(2 * 4096);
  while (sf_readf_short(opened->file, frames.data(), 4096) > 0) {
  }
}

using SndfileQuirks = HostTest;

TEST_F(SndfileQuirks, ACutFileIsToldFromTheLogAndAnIntactOneIsNot) {
  struct Case {
    const char* name;
    int format;
    int frames;
    bool asStream;       // the reader counts the Ogg line only for a stream read to its end
    const char* phrase;  // what this libsndfile's log says of the cut one
  } const cases[] = {
      {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, false, "(should be "},
      {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 4000, false, "(should be "},
      {"cut.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 4000, false, "(should be "},
      {"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 88200, true, "ended unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool cut : {true, false}) {
      const std::string path = folder + "/" + c.name;
      writeTone(path, c.format, c.frames, cut ? 1000 : 0);
      Opened opened;
      open(path, c.asStream, &opened);
      ASSERT_NE(opened.file, nullptr) << sf_strerror(nullptr);
      const std::string log = logOf(opened.file);
      EXPECT_EQ(sndfileSaysCut(opened.file, true), cut)
          << (cut ? "cut" : "intact") << "; the log:\n" << log;
      if (cut) {
        EXPECT_NE(log.find(c.phrase), std::string::npos)
            << "the log no longer says \"" << c.phrase << "\":\n" << log;
      }
    }
  }
}

}  // namespace
