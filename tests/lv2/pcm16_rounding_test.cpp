// One rounding to 16 bits on every path (pcm16_rounding.h): a table of values at and beside
// the halves, near the limits and past them, goes through the readers of `plivox render` (a
// 24-bit WAV through libsndfile and through the host's own WAV reader, a float WAV), the LV2
// plug-in's conversions (one sample, the SSE2 and AVX2 runs) and the stage after the DSP
// without dither, and every path gives floor(x + 0.5), clipped.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio_source.h"
#include "ceiling_stage.h"
#include "float_pcm16.h"
#include "float_pcm16_avx2.h"
#include "wav_reader.h"

namespace {

// In 16-bit steps. Every value is a float exactly; those with at most 8 bits below the step
// are 24-bit samples too.
const double values[] = {
    0.5,      -0.5,      1.5,      -1.5,     2.5,      -2.5,    100.5,   -100.5,
    127.0 / 256, -129.0 / 256, 129.0 / 256, -127.0 / 256,  // a 24-bit step beside a half
    16383.5,  -16383.5,  32766.5,  -32767.5, 32767.5, -32768.0, 32767.0, 0.0,
    32767.49609375,  // the largest 24-bit sample
    -32768.5, 40000.5, -40000.5,  // past the limits (float only)
};

int16_t expected(double steps) {
  const double rounded = floor(steps + 0.5);
  return (int16_t)(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

bool is24Bit(double steps) {
  const double s = steps * 256;
  return s == floor(s) && s >= -8388608 && s <= 8388607;
}

class Pcm16Rounding : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pcm16-rounding.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }

  // A mono WAV of `samples` (in 16-bit steps) as 24-bit PCM or 32-bit float, by libsndfile.
  std::string writeWav(const std::vector<double>& samples, bool floatingPoint) {
    const std::string path = dir_ + (floatingPoint ? "/float.wav" : "/24.wav");
    files_.push_back(path);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (floatingPoint ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    for (double s : samples) {
      if (floatingPoint) {
        const float x = (float)(s / 32768);
        sf_write_float(file, &x, 1);
      } else {
        const int x = (int)(s * 256) * 256;  // left-justified, as sf_write_int takes it
        sf_write_int(file, &x, 1);
      }
    }
    sf_close(file);
    return path;
  }

  // What `plivox render` hands the plug-ins: the build's reader and the host's conversion.
  std::vector<int16_t> throughAudioSource(const std::string& path, size_t count) {
    AudioSource source;
    std::string error;
    EXPECT_TRUE(openAudioSource(path, &source, &error)) << error;
    std::vector<int16_t> out(count + 1);
    EXPECT_EQ(readFrames(&source, out.data(), (int32_t)out.size(), &error), (int32_t)count) << error;
    closeAudioSource(&source);
    out.resize(count);
    return out;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(Pcm16Rounding, EveryPathRoundsHalvesUpAndClips) {
  std::vector<double> all(values, values + sizeof values / sizeof *values), ties24;
  for (double v : all)
    if (is24Bit(v)) ties24.push_back(v);

  const std::string wav24 = writeWav(ties24, false);
  const std::vector<int16_t> render24 = throughAudioSource(wav24, ties24.size());
  WavReader wav;
  std::string error;
  ASSERT_TRUE(openWav(wav24, &wav, &error)) << error;
  std::vector<int16_t> own24(ties24.size());
  ASSERT_EQ(readWavFrames(&wav, own24.data(), (int32_t)own24.size(), &error), (int32_t)own24.size());
  closeWav(&wav);
  for (size_t i = 0; i < ties24.size(); ++i) {
    EXPECT_EQ(render24[i], expected(ties24[i])) << "24-bit WAV, libsndfile: " << ties24[i];
    EXPECT_EQ(own24[i], expected(ties24[i])) << "24-bit WAV, the host's reader: " << ties24[i];
  }

  const std::vector<int16_t> renderFloat = throughAudioSource(writeWav(all, true), all.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(renderFloat[i], expected(all[i])) << "float WAV: " << all[i];

  // The LV2 plug-in's input, one sample and whole runs (vector lanes and the scalar tail;
  // the runs repeat the table so that every value falls in a lane).
  std::vector<float> floats;
  for (int copy = 0; copy < 9; ++copy)
    for (double v : all) floats.push_back((float)(v / 32768));
  const int32_t frames = (int32_t)floats.size();
  std::vector<int16_t> mono(frames), stereo(2 * (size_t)frames), stereoAvx2(2 * (size_t)frames);
  pcmFromMono(floats.data(), mono.data(), frames);
  pcmFromStereo(floats.data(), floats.data(), stereo.data(), frames);
  const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) pcmFromStereoAvx2(floats.data(), floats.data(), stereoAvx2.data(), frames);
  for (int32_t i = 0; i < frames; ++i) {
    const double x = all[(size_t)i % all.size()];
    EXPECT_EQ(pcmFromSample(floats[i]), expected(x)) << "LV2, one sample: " << x;
    EXPECT_EQ(mono[i], expected(x)) << "LV2, mono run: " << x << " at " << i;
    EXPECT_EQ(stereo[2 * i], expected(x)) << "LV2, stereo run: " << x << " at " << i;
    if (avx2) {
      EXPECT_EQ(stereoAvx2[2 * i + 1], expected(x)) << "LV2, AVX2 run: " << x << " at " << i;
    }
  }

  // The stage after the DSP, at a gain of 0.5 on 16-bit values twice the halves (far under its
  // ceiling, so that the limiter leaves them as they are), its vector lanes and its tail.
  std::vector<int16_t> doubled;
  std::vector<double> halved;
  for (int copy = 0; copy < 5; ++copy)
    for (double v : all)
      if (fabs(v * 2) <= 32767 && v * 2 == floor(v * 2)) {
        doubled.push_back((int16_t)(v * 2));
        halved.push_back(v);
      }
  CeilingStage stage;
  startCeilingStage(&stage, PcmFormat{44100, 1, 16}, 0.5, 0.0, false);
  std::vector<int16_t> staged = doubled, out;
  const int32_t got = runCeilingStage(&stage, staged.data(), (int32_t)staged.size());
  out.assign(staged.begin(), staged.begin() + got);
  std::vector<int16_t> tail((size_t)ceilingStageLatencyFrames(&stage));
  const int32_t held = flushCeilingStage(&stage, tail.data());
  out.insert(out.end(), tail.begin(), tail.begin() + held);
  ASSERT_EQ(out.size(), halved.size());
  for (size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], expected(halved[i])) << "the stage after the DSP: " << halved[i] << " at " << i;
}

}  // namespace
