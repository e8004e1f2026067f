// What the real plug-ins hand the device, recorded by the stand-in's recorder through
// `plivox play --capture`: without a DSP exactly the file's PCM (24 bits as rounded to 16);
// with the leveller exactly what `plivox render` writes; and render itself equal to the
// leveller run block by block in this process. Each leveller run uses a private copy of the
// library, so that each starts from no plugin.ini.
#include <gtest/gtest.h>

#include "dsp_fixture.h"
#include "host_test.h"

namespace {

using Capture = HostTest;

}  // namespace

TEST_F(Capture, WithoutDspRecordsTheFilesPcm) {
  struct Case {
    const char* name;
    int channels, sampleRate, bits;
  } const cases[] = {
      {"CD stereo", 2, 44100, 16},
      {"8 kHz mono 8-bit", 1, 8000, 8},
      {"24-bit stereo", 2, 22050, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavLayout layout;
    layout.channels = c.channels;
    layout.sampleRate = c.sampleRate;
    layout.bits = c.bits;
    std::vector<uint8_t> data;
    std::vector<int16_t> samples = musicLike(c.channels, c.sampleRate, 0.7, 0.2);
    for (int16_t s : samples) {
      if (c.bits == 8) data.push_back((uint8_t)((s >> 8) + 128));
      if (c.bits == 16) data.insert(data.end(), {(uint8_t)s, (uint8_t)(s >> 8)});
      if (c.bits == 24) data.insert(data.end(), {(uint8_t)0x5A, (uint8_t)s, (uint8_t)(s >> 8)});
    }
    std::string input = folder + "/in.wav", captured = folder + "/captured.wav";
    writeFile(input, wavFileBytes(layout, data));
    remove(captured.c_str());
    HostRun run = runPlivox({"play", input, "--no-dsp", "--capture", captured});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    Decoded expected = decodeFile(input), recorded = decodeFile(captured);
    EXPECT_EQ(recorded.format.sampleRate, c.sampleRate);
    EXPECT_EQ(recorded.format.channels, c.channels);
    EXPECT_EQ(recorded.format.bitsPerSample, c.bits == 8 ? 8 : 16);
    EXPECT_EQ(recorded.bytes.size(), expected.bytes.size());
    EXPECT_EQ(firstDifference(recorded.bytes, expected.bytes), -1);
  }
}

TEST_F(Capture, WithTheLevellerRecordsWhatRenderWrites) {
  std::string input = folder + "/in.wav";
  writeFile(input, musicWav(2.0, 0.5));
  std::string captured = folder + "/captured.wav", rendered = folder + "/rendered.wav";
  HostRun play = runPlivox({"play", input, "--dsp", pluginCopy(BANDRIDE_LIB, "play"), "--capture", captured});
  ASSERT_EQ(play.exitCode, 0) << play.errorText;
  HostRun render = runPlivox({"render", input, rendered, "--dsp", pluginCopy(BANDRIDE_LIB, "render")});
  ASSERT_EQ(render.exitCode, 0) << render.errorText;
  Decoded recorded = decodeFile(captured), written = decodeFile(rendered), original = decodeFile(input);
  EXPECT_EQ(recorded.bytes.size(), original.bytes.size());
  EXPECT_NE(firstDifference(written.bytes, original.bytes), -1) << "the leveller changed nothing";
  EXPECT_EQ(firstDifference(recorded.bytes, written.bytes), -1);
}

// A short file on disk is rendered on one thread, a stream or a longer file on three: both
// ways give the same blocks in the same order.
TEST_F(Capture, RenderEqualsTheDspRunBlockByBlock) {
  struct Case {
    const char* name;
    const char* library;
    int channels;
    double seconds = 2.5;  // not a whole number of 1024-frame blocks: the last is shorter
    bool piped = false;    // from standard input
  } const cases[] = {
      {"contract DSP, stereo", CONTRACT_DSP_LIB, 2},
      {"leveller, stereo", BANDRIDE_LIB, 2},
      {"leveller, mono", BANDRIDE_LIB, 1},
      {"leveller, stereo, piped", BANDRIDE_LIB, 2, 2.5, true},
      {"leveller, stereo, 8 s", BANDRIDE_LIB, 2, 8.3},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string index = std::to_string(run++);
    WavLayout layout;
    layout.channels = c.channels;
    std::vector<int16_t> samples = musicLike(c.channels, 44100, c.seconds, 0.6);
    std::string input = folder + "/in.wav", rendered = folder + "/rendered.wav";
    writeFile(input, wavFileBytes(layout, asBytes(samples)));
    const std::string dsp = pluginCopy(c.library, "render" + index);
    HostRun render = c.piped ? runPlivox({"render", "-", rendered, "--dsp", dsp}, {}, input)
                             : runPlivox({"render", input, rendered, "--dsp", dsp});
    ASSERT_EQ(render.exitCode, 0) << render.errorText;
    std::vector<uint8_t> expected =
        dspBlockByBlock(pluginCopy(c.library, "local" + index), samples, c.channels, 1024);
    std::vector<uint8_t> written = wavDataOf(rendered);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(firstDifference(written, expected), -1);
  }
}
