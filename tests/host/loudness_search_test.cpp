// `render --target`'s search and trials: the bounded meter against libebur128's own integrated
// loudness; a trial in 1, 2 or 8 parts giving the same bytes (with and without dither) where
// the limiter is still releasing at the seams; whole renders the same bytes whatever the
// machine's core count says (an LD_PRELOAD that answers get_nprocs); a target that four plain
// correction steps miss reached within 0.1 LU; --tolerance accepting and refusing a target
// that the ceiling keeps out of reach, and its bad values.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "audio_source.h"
#include "gated_loudness.h"
#include "host_test.h"
#include "loudness_target.h"

namespace {

const int rate = 48000;
const PcmFormat stereo = {rate, 2, 16};

// Stereo: a noise bed about -45 dBFS with a two-sample full-scale click every `period` frames
// (50 ms: quiet to a meter and all peaks, so that each dB of gain past the static one mostly
// goes into the limiter, and it is always releasing).
std::vector<int16_t> clickTrain(double seconds, int64_t period = 2400) {
  std::vector<int16_t> samples;
  uint32_t noise = 12345;
  const int64_t frames = (int64_t)(seconds * rate);
  for (int64_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      noise = noise * 1664525u + 1013904223u;
      int32_t value = (int32_t)(noise >> 16) / 100 - 164;
      if (frame % period < 2) value = frame % (2 * period) < 2 ? 32000 : -32000;
      samples.push_back((int16_t)value);
    }
  }
  return samples;
}

FILE* spoolOf(const std::vector<int16_t>& samples) {
  FILE* file = tmpfile();
  fwrite(samples.data(), sizeof(int16_t), samples.size(), file);
  fflush(file);
  return file;
}

std::vector<uint8_t> contents(FILE* file) {
  fflush(file);
  fseek(file, 0, SEEK_END);
  std::vector<uint8_t> bytes((size_t)ftell(file));
  rewind(file);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  return bytes;
}

double exactLufs(const std::vector<int16_t>& samples, int channels, int sampleRate) {
  ebur128_state* state = ebur128_init((unsigned)channels, (unsigned long)sampleRate, EBUR128_MODE_I);
  ebur128_add_frames_short(state, samples.data(), samples.size() / (size_t)channels);
  double lufs = 0;
  ebur128_loudness_global(state, &lufs);
  ebur128_destroy(&state);
  return lufs;
}

// A 16-bit file's loudness by libebur128; NaN when it cannot be read.
double fileLufs(const std::string& path) {
  const Decoded decoded = decodeFile(path);
  if (decoded.format.channels == 0) return NAN;
  std::vector<int16_t> all(decoded.bytes.size() / 2);
  memcpy(all.data(), decoded.bytes.data(), all.size() * 2);
  return exactLufs(all, decoded.format.channels, decoded.format.sampleRate);
}

// One trial of the samples at `db`, into a fresh file; the bytes and the loudness.
struct TrialRun {
  std::vector<uint8_t> bytes;
  double lufs = 0;
};

TrialRun trial(const std::vector<int16_t>& samples, double db, bool dither, int parts) {
  FILE* in = spoolOf(samples);
  FILE* out = tmpfile();
  TrialRun run;
  std::string error;
  EXPECT_TRUE(runTrial(in, out, stereo, (int64_t)samples.size() / 2, pow(10, db / 20), -1.0,
                       dither, parts, &run.lufs, &error))
      << error;
  run.bytes = contents(out);
  fclose(in);
  fclose(out);
  return run;
}

using LoudnessSearch = HostTest;

}  // namespace

TEST_F(LoudnessSearch, TheBoundedMeterReadsWhatLibebur128Reads) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    int channels, sampleRate;
  } const cases[] = {
      {"music-like, 44.1 kHz", musicLike(2, 44100, 30, 3), 2, 44100},
      {"clicks over noise", clickTrain(12), 2, rate},
      {"mono music-like", musicLike(1, rate, 20, 2), 1, rate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockMeter meter;
    ASSERT_TRUE(openBlockMeter(&meter, PcmFormat{c.sampleRate, c.channels, 16}));
    // In odd pieces: the hops are the meter's own.
    const int64_t frames = (int64_t)c.samples.size() / c.channels;
    for (int64_t at = 0; at < frames; at += 7777)
      ASSERT_TRUE(addBlockFramesShort(&meter, c.samples.data() + at * c.channels,
                                      std::min<int64_t>(7777, frames - at)));
    EXPECT_NEAR(gatedLoudnessLufs(meter.blocks), exactLufs(c.samples, c.channels, c.sampleRate), 0.005);
    closeBlockMeter(&meter);
  }
}

TEST_F(LoudnessSearch, ATrialInPartsGivesTheBytesOfOnePass) {
  // 20 s of a click every 0.9 s at 20 dB: at each seam the limiter is still releasing from
  // a click long before, past the part's preroll of a shorter one.
  const std::vector<int16_t> samples = clickTrain(20, 43200);
  for (bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "dithered" : "rounded");
    const TrialRun whole = trial(samples, 20, dither, 1);
    ASSERT_EQ(whole.bytes.size(), samples.size() * 2);
    // Around the 8-part layout's first seam the limiter still holds the output under the
    // input times the gain.
    const int64_t seam = (int64_t)samples.size() / 2 / 8 / 4800 * 4800;
    double out = 0, in = 0;
    for (int64_t i = (seam - 240) * 2; i < (seam + 240) * 2; ++i) {
      int16_t value;
      memcpy(&value, whole.bytes.data() + i * 2, 2);
      out += fabs(value);
      in += fabs(samples[i] * 10.0);
    }
    EXPECT_LT(out / in, 0.995) << "the limiter at rest at the seam";
    for (int parts : {2, 8}) {
      SCOPED_TRACE(parts);
      const TrialRun split = trial(samples, 20, dither, parts);
      EXPECT_EQ(firstDifference(split.bytes, whole.bytes), -1);
      EXPECT_NEAR(split.lufs, whole.lufs, 0.001);
    }
  }
}

TEST_F(LoudnessSearch, RendersAreTheSameBytesWhateverTheCores) {
  // Over a minute, so that the trial runs in parts; the leveller's output through the search.
  const std::string input = folder + "/in.wav";
  std::vector<int16_t> samples = musicLike(2, rate, 70, 4);
  WavLayout layout;
  layout.sampleRate = rate;
  writeFile(input, wavFileBytes(layout, asBytes(samples)));
  for (const char* dither : {"", "--dither"}) {
    SCOPED_TRACE(dither);
    std::vector<uint8_t> first;
    for (const char* cores : {"1", "2", "8"}) {
      SCOPED_TRACE(cores);
      const std::string out = folder + "/out-" + cores + ".wav";
      std::vector<std::string> arguments = {"render", input, out, "--target", "-14", "-q"};
      if (*dither) arguments.push_back(dither);
      HostRun run = runPlivox(arguments, {"LD_PRELOAD=" FAKE_NPROCS_LIB, "PLIVOX_FAKE_NPROCS=" + std::string(cores),
                                          "ASAN_OPTIONS=verify_asan_link_order=0"});
      ASSERT_EQ(run.exitCode, 0) << run.errorText;
      const std::vector<uint8_t> bytes = readFile(out);
      if (first.empty()) first = bytes;
      EXPECT_EQ(firstDifference(bytes, first), -1);
    }
  }
}

TEST_F(LoudnessSearch, ATargetThatFourPlainStepsMissIsReached) {
  const std::vector<int16_t> samples = clickTrain(30);
  const double target = -14, levelled = exactLufs(samples, 2, rate);
  // The old way: the static gain, then four times the gain corrected by what the limiter
  // took off: still short.
  double db = target - levelled, lufs = 0;
  for (int step = 0; step < 4; ++step) {
    lufs = trial(samples, db, false, 1).lufs;
    db += target - lufs;
  }
  EXPECT_GT(fabs(lufs - target), 0.1) << "material that plain steps settle";

  const std::string input = folder + "/in.wav", out = folder + "/out.wav";
  WavLayout layout;
  layout.sampleRate = rate;
  writeFile(input, wavFileBytes(layout, asBytes(samples)));
  HostRun run = runPlivox({"render", input, out, "--no-dsp", "--target", "-14", "--ceiling", "-1", "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  EXPECT_EQ(run.errorText, "");
  EXPECT_NEAR(fileLufs(out), target, 0.1);
}

TEST_F(LoudnessSearch, ToleranceBoundsWhatAnUnreachableTargetMayBe) {
  const std::string input = folder + "/in.wav", out = folder + "/out.wav";
  // A steady sine at -10 dBFS: under a -6 dBTP ceiling the limiter holds it at about -6.2
  // LUFS however far it works.
  ASSERT_EQ(system(("sox -n -r 48000 -c 2 -b 16 '" + input + "' synth 4 sine 1000 gain -n -10").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int exitCode;
    const char* message;
  } const cases[] = {
      {"beyond the default tolerance", {}, 1, "nearest the limiter comes is"},
      {"within a wider tolerance", {"--tolerance", "3"}, 0, "within the tolerance of 3 LU"},
      {"tolerance above 3", {"--tolerance", "3.5"}, 2, "0..3 LU"},
      {"tolerance below 0", {"--tolerance", "-0.1"}, 2, "0..3 LU"},
      {"tolerance not a number", {"--tolerance", "wide"}, 2, "0..3 LU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"render", input, out, "--no-dsp", "--target", "-5",
                                          "--ceiling", "-6"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    HostRun run = runPlivox(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errorText;
    EXPECT_NE(run.errorText.find(c.message), std::string::npos) << run.errorText;
    EXPECT_EQ(fileExists(out), c.exitCode == 0);
    if (c.exitCode == 0) {
      EXPECT_GT(fileLufs(out), -7.0);
    }
    remove(out.c_str());
  }
  HostRun alone = runPlivox({"render", input, out, "--tolerance", "1"});
  EXPECT_EQ(alone.exitCode, 2);
  EXPECT_NE(alone.errorText.find("with --target"), std::string::npos) << alone.errorText;
}
