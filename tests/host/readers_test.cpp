// The WAV reader in-process (the reader of plivox.exe, built and run on both builds): every
// layout that it accepts gives exactly the samples that it holds (24 bits rounded to 16), a
// cut data chunk is read up to the break with a warning, and refused files give their reason.
// Through the build's reader and the host's conversions, samples at and beyond full scale
// reach 16 bits at the edges, never wrapped, and NaN is silence. The native build's libsndfile
// reader is covered further through the program in cli_test and files_test.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "audio_source.h"
#include "host_test.h"
#include "wav_reader.h"

namespace {

std::vector<uint8_t> readAll(WavReader* source, int32_t blockFrames, std::string* error) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> block((size_t)blockFrames * (size_t)frameBytes(source->format));
  for (;;) {
    int32_t got = readWavFrames(source, block.data(), blockFrames, error);
    if (got <= 0) break;
    out.insert(out.end(), block.begin(), block.begin() + got * frameBytes(source->format));
  }
  return out;
}

std::vector<uint8_t> le16s(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back((uint8_t)(v & 0xFF));
    out.push_back((uint8_t)((v >> 8) & 0xFF));
  }
  return out;
}

std::vector<uint8_t> le24s(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back((uint8_t)(v & 0xFF));
    out.push_back((uint8_t)((v >> 8) & 0xFF));
    out.push_back((uint8_t)((v >> 16) & 0xFF));
  }
  return out;
}

WavLayout layoutOf(int channels, int bits) {
  WavLayout layout;
  layout.channels = channels;
  layout.bits = bits;
  return layout;
}

// Named for what they read: WavReader and AudioSource are the types under test.
using WavReading = HostTest;
using SourceReading = HostTest;

}  // namespace

TEST_F(WavReading, AcceptedLayoutsGiveTheirSamples) {
  WavLayout extensible = layoutOf(2, 16);
  extensible.extensible = true;
  WavLayout oddChunks = layoutOf(1, 8);
  oddChunks.oddChunkBeforeFormat = oddChunks.oddChunkBeforeData = true;
  WavLayout extensible24 = layoutOf(1, 24);
  extensible24.extensible = true;
  WavLayout cutShort = layoutOf(2, 16);
  cutShort.truncateBy = 2;  // half a frame gone: one whole frame is left
  WavLayout streamed = layoutOf(2, 16);
  streamed.unknownSizes = true;
  WavLayout rf64 = layoutOf(2, 16);
  rf64.rf64 = true;
  rf64.oddChunkBeforeData = true;
  WavLayout rf64CutShort = rf64;
  rf64CutShort.truncateBy = 2;  // shorter than its ds64 chunk says
  struct Case {
    const char* name;
    WavLayout layout;
    std::vector<uint8_t> data;      // as stored
    int expectedBits;
    std::vector<uint8_t> expected;  // as handed to the plug-ins
  } const cases[] = {
      {"8-bit mono", layoutOf(1, 8), {0, 128, 255}, 8, {0, 128, 255}},
      {"odd chunks and an odd data chunk", oddChunks, {1, 2, 3}, 8, {1, 2, 3}},
      {"16-bit stereo", layoutOf(2, 16), le16s({-32768, 32767, 1, -1}), 16,
       le16s({-32768, 32767, 1, -1})},
      {"extensible 16-bit stereo", extensible, le16s({100, -100}), 16, le16s({100, -100})},
      // Round to nearest, halves up, clamped: 127 -> 0, 128 -> 1, -129 -> -1, -128 -> 0,
      // 0x7FFFFF -> 32767 (not 32768), -0x800000 -> -32768, 0x123456 -> 0x1234 + 1.
      {"24-bit mono, rounded", layoutOf(1, 24),
       le24s({127, 128, -129, -128, 0x7FFFFF, -0x800000, 0x123456}), 16,
       le16s({0, 1, -1, 0, 32767, -32768, 0x1234})},
      {"extensible 24-bit", extensible24, le24s({0x123480}), 16, le16s({0x1235})},
      // A partial frame at the end of the data cannot be played and is left out.
      {"partial last frame", layoutOf(2, 16), {1, 0, 2, 0, 3, 0}, 16, {1, 0, 2, 0}},
      {"data cut short", cutShort, le16s({1, 2, 3, 4}), 16, le16s({1, 2})},
      // Read to the end of the file, with no warning: no size was ever known.
      {"streamed, sizes unknown", streamed, le16s({1, 2, 3, 4}), 16, le16s({1, 2, 3, 4})},
      {"RF64", rf64, le16s({5, 6, 7, 8}), 16, le16s({5, 6, 7, 8})},
      {"RF64 cut short", rf64CutShort, le16s({5, 6, 7, 8}), 16, le16s({5, 6})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder + "/in.wav";
    writeFile(path, wavFileBytes(c.layout, c.data));
    WavReader source;
    std::string error;
    ASSERT_TRUE(openWav(path, &source, &error)) << error;
    EXPECT_EQ(source.format.channels, c.layout.channels);
    EXPECT_EQ(source.format.sampleRate, c.layout.sampleRate);
    EXPECT_EQ(source.format.bitsPerSample, c.expectedBits);
    EXPECT_EQ(readAll(&source, 2, &error), c.expected);
    EXPECT_EQ(source.warning.empty(), c.layout.truncateBy == 0) << source.warning;
    closeWav(&source);
  }
}

TEST_F(WavReading, RefusedFilesSayWhy) {
  WavLayout floatTag = layoutOf(2, 16);
  floatTag.formatTag = 3;
  WavLayout floatExtensible = floatTag;
  floatExtensible.extensible = true;
  WavLayout headerOnly = layoutOf(2, 16);
  headerOnly.truncateBy = 30;
  struct Case {
    const char* name;
    WavLayout layout;
    const char* reason;
  } const cases[] = {
      {"float tag", floatTag, "unsupported WAV encoding (format tag 3)"},
      {"extensible float", floatExtensible, "extensible, not PCM"},
      {"32-bit", layoutOf(2, 32), "32 bits"},
      {"6 channels", layoutOf(6, 16), "channel count 6"},
      {"cut inside the header", headerOnly, "truncated WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder + "/in.wav";
    writeFile(path, wavFileBytes(c.layout, le16s({1, 2, 3, 4})));
    WavReader source;
    std::string error;
    EXPECT_FALSE(openWav(path, &source, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  WavReader source;
  std::string error;
  EXPECT_FALSE(openWav(folder + "/missing.wav", &source, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(WavReading, SeekStartsAtTheFrame) {
  std::string path = folder + "/in.wav";
  writeFile(path, wavFileBytes(layoutOf(2, 24), le24s({0x100, 0x200, 0x300, 0x400, 0x500, 0x600})));
  WavReader source;
  std::string error;
  ASSERT_TRUE(openWav(path, &source, &error)) << error;
  EXPECT_EQ(source.totalFrames, 3);
  ASSERT_TRUE(seekWav(&source, 2, &error));
  EXPECT_EQ(readAll(&source, 4, &error), le16s({5, 6}));
  EXPECT_FALSE(seekWav(&source, 4, &error));
  closeWav(&source);
}

#if PLIVOX_NATIVE  // plivox.exe reads no float WAV
namespace {

std::vector<uint8_t> floats(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (float v : values) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(bits >> (8 * i)));
  }
  return out;
}

}  // namespace
#endif

// A full-scale click that wraps to the other end is the worst a conversion can do: it is heard.
TEST_F(SourceReading, FullScaleAndBeyondReach16BitsAtTheEdges) {
  struct Case {
    const char* name;
    WavLayout layout;
    std::vector<uint8_t> data;
    std::vector<int16_t> expected;
  };
  std::vector<Case> cases = {
      {"24-bit full scale and the steps beside it", layoutOf(1, 24),
       le24s({0x7FFFFF, 0x7FFF80, 0x7FFF7F, -0x800000, 0x80, -0x80, -0x81}),
       {32767, 32767, 32767, -32768, 1, 0, -1}},
  };
#if PLIVOX_NATIVE  // plivox.exe reads integer PCM of at most 24 bits
  WavLayout float32 = layoutOf(1, 32);
  float32.formatTag = 3;
  cases.push_back({"32-bit full scale", layoutOf(2, 32),
                   {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}, {32767, -32768}});
  cases.push_back({"float at, beyond and far beyond full scale", float32,
                   floats({1.0f, 1.5f, 1e30f, -1.0f, -1.5f, -1e30f, 0.5f, -0.5f}),
                   {32767, 32767, 32767, -32768, -32768, -32768, 16384, -16384}});
  cases.push_back({"float infinities clip, NaN is silence", float32,
                   floats({INFINITY, -INFINITY, NAN, -NAN, 0.25f}), {32767, -32768, 0, 0, 8192}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/in.wav";
    writeFile(path, wavFileBytes(c.layout, c.data));
    AudioSource source;
    std::string error;
    ASSERT_TRUE(openAudioSource(path, &source, &error)) << error;
    ASSERT_EQ(source.format.bitsPerSample, 16);
    std::vector<int16_t> got(c.expected.size() + 4);
    int32_t frames = readFrames(&source, got.data(), (int32_t)got.size() / source.format.channels,
                                &error);
    ASSERT_EQ((size_t)frames * (size_t)source.format.channels, c.expected.size()) << error;
    got.resize(c.expected.size());
    EXPECT_EQ(got, c.expected);
    closeAudioSource(&source);
  }
}
