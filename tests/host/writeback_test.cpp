// The write-back hint of a growing temporary file (write_back.h) in-process, native build: a
// file hinted as it grows is put in place with every byte it was given, and a hint that cannot
// be taken (a pipe, a closed descriptor) changes nothing and fails nothing.
#include <gtest/gtest.h>

#include "host_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "atomic_file.h"
#include "write_back.h"

namespace {

using Writeback = HostTest;

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = (char)(random() & 0xFF);
  return bytes;
}

TEST_F(Writeback, AHintedFileIsPutInPlaceWhole) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Pieces of an odd size, so that the hinted ends fall inside pages and pieces.
  const std::string bytes = randomBytes(37 * 1000 * 1000 + 123, seed);
  const std::string target = folder + "/out.wav";
  std::string temp, error;
  ASSERT_TRUE(createTempBeside(target, "out.wav", &temp, &error)) << error;
  FILE* file = fopen(temp.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  int64_t started = 0;
  for (size_t at = 0; at < bytes.size(); at += 300007) {
    size_t piece = std::min<size_t>(300007, bytes.size() - at);
    ASSERT_EQ(fwrite(bytes.data() + at, 1, piece, file), piece);
    startWriteback(fileno(file), &started);
  }
  ASSERT_EQ(fclose(file), 0);
  EXPECT_GT(started, 0) << "no write-back was started on a file of 37 MB";
  EXPECT_LE(started, (int64_t)bytes.size());
  ASSERT_TRUE(commitTemp(temp, target, "out.wav", &error)) << error;
  std::ifstream in(target, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(written.size(), bytes.size());
  EXPECT_TRUE(written == bytes) << "the file put in place differs from what was written";
}

TEST_F(Writeback, AHintThatCannotBeTakenChangesNothing) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const std::string text = "levelled";
  int64_t started = 0;
  ASSERT_EQ(write(pipeEnds[1], text.data(), text.size()), (ssize_t)text.size());
  startWriteback(pipeEnds[1], &started);
  EXPECT_EQ(started, 0);
  char back[16] = "";
  ASSERT_EQ(read(pipeEnds[0], back, sizeof back), (ssize_t)text.size());
  EXPECT_EQ(std::string(back, text.size()), text);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  startWriteback(pipeEnds[1], &started);  // closed now
  startWriteback(-1, &started);
  EXPECT_EQ(started, 0);
}

}  // namespace
