// The true-peak limiter and the stage around it, in-process: every frame comes out once, in
// order, whatever the block sizes (the held tail included); no true peak above the ceiling
// as libebur128 measures it (4x oversampled) nor as the 16x band-limited reference does on the
// materials with much high-frequency content; the gain falls in a ramp within the lookahead
// and comes back within the release, never as a clipper would. The detector's meter reads the
// reference on those materials, and the same in parts as in one pass.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "ceiling_stage.h"
#include "true_peak_limiter.h"
#include "true_peak_reference.h"

namespace {

const int rate = 48000;

// The whole signal through a limiter in blocks of `block` frames, in place, then the tail;
// `narrow`: the interpolator four frames a vector even where the processor has AVX.
std::vector<float> limitAll(const std::vector<float>& signal, int channels, int block,
                            double ceilingDbtp, bool narrow = false) {
  TruePeakLimiter limiter;
  startLimiter(&limiter, channels, rate, ceilingDbtp);
  if (narrow) limiter.detector.wideLanes = false;
  std::vector<float> out, piece;
  const int frames = (int)signal.size() / channels;
  for (int at = 0; at < frames; at += block) {
    const int count = std::min(block, frames - at);
    piece.assign(signal.begin() + (long)at * channels, signal.begin() + (long)(at + count) * channels);
    const int got = limitFrames(&limiter, piece.data(), count, piece.data());
    out.insert(out.end(), piece.begin(), piece.begin() + (long)got * channels);
  }
  piece.assign((size_t)limiter.latencyFrames * channels, 0.0f);
  const int got = flushLimiter(&limiter, piece.data());
  out.insert(out.end(), piece.begin(), piece.begin() + (long)got * channels);
  return out;
}

double truePeakDb(const std::vector<float>& signal, int channels) {
  ebur128_state* meter = ebur128_init((unsigned)channels, rate, EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(meter, signal.data(), signal.size() / (size_t)channels);
  double peak = 0;
  for (int c = 0; c < channels; ++c) {
    double p = 0;
    ebur128_true_peak(meter, (unsigned)c, &p);
    peak = std::max(peak, p);
  }
  ebur128_destroy(&meter);
  return 20 * log10(peak);
}

// Stereo signals that overshoot a -1 dBTP ceiling in different ways.
struct Signal {
  const char* name;
  std::vector<float> samples;
};

std::vector<Signal> loudSignals() {
  std::vector<Signal> signals;
  const int frames = rate;  // a second each
  auto make = [&](const char* name, auto value) {
    Signal s{name, {}};
    for (int i = 0; i < frames; ++i) {
      s.samples.push_back((float)value(i, 0));
      s.samples.push_back((float)value(i, 1));
    }
    signals.push_back(s);
  };
  // A quarter-rate sine sampled 45 degrees off its peaks: the samples read 3 dB under it.
  make("inter-sample peaks", [](int i, int) { return 0.99 * sin(M_PI / 2 * i + M_PI / 4); });
  make("sine 6 dB over", [](int i, int c) { return 1.0 * sin(2 * M_PI * 997 * i / rate + c); });
  std::mt19937 random(7);  // a fixed seed: the same noise each run
  std::vector<double> noise;
  for (int i = 0; i < 2 * frames; ++i) noise.push_back(std::uniform_real_distribution<double>(-1, 1)(random));
  make("full-scale noise", [&](int i, int c) { return noise[(size_t)(2 * i + c)]; });
  // Quiet music with drum-like hits far over the ceiling.
  make("hits", [](int i, int) {
    double t = (double)i / rate, hit = fmod(t, 0.25);
    return 0.2 * sin(2 * M_PI * 220 * t) + (hit < 0.01 ? 1.8 * exp(-hit * 300) * sin(2 * M_PI * 3000 * t) : 0);
  });
  return signals;
}

}  // namespace

TEST(TruePeakLimiter, EveryFrameComesOutOnceWhateverTheBlocks) {
  // A signal under the ceiling passes exactly, delayed and then flushed (a quiet one, and one
  // whose samples come close enough to the ceiling that its peaks must be interpolated to
  // tell); one over it gives the same frames for every block size.
  std::vector<float> quiet, near, loud;
  for (int i = 0; i < 10007; ++i) {
    for (int c = 0; c < 2; ++c) {
      quiet.push_back((float)(0.3 * sin(i * 0.01 + c)));
      near.push_back((float)(0.81 * sin(i * 0.01 + c)));  // -1.8 dBTP
      loud.push_back((float)(1.5 * sin(i * 0.05 + c)));
    }
  }
  ASSERT_GT(0.81, limiterQuietPeak(-1.0));
  const std::vector<float> loudWhole = limitAll(loud, 2, 20000, -1.0);
  for (int block : {1, 7, 226, 227, 1024, 20000}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(limitAll(quiet, 2, block, -1.0), quiet);
    EXPECT_EQ(limitAll(near, 2, block, -1.0), near);
    EXPECT_EQ(limitAll(loud, 2, block, -1.0), loudWhole);
  }
  // Shorter than the latency: all of it comes out of the flush.
  std::vector<float> brief(quiet.begin(), quiet.begin() + 200);
  EXPECT_EQ(limitAll(brief, 2, 64, -1.0), brief);
  std::vector<float> mono(quiet.begin(), quiet.begin() + 5001);
  EXPECT_EQ(limitAll(mono, 1, 333, -1.0), mono);
}

TEST(TruePeakLimiter, NoTruePeakAboveTheCeiling) {
  for (const Signal& signal : loudSignals()) {
    for (double ceiling : {-1.0, -2.0, -6.0, 0.0}) {
      SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(ceiling));
      ASSERT_GT(truePeakDb(signal.samples, 2), ceiling);
      std::vector<float> out = limitAll(signal.samples, 2, 1024, ceiling);
      ASSERT_EQ(out.size(), signal.samples.size());
      EXPECT_LE(truePeakDb(out, 2), ceiling);
      // Four frames a vector or eight: the same frames to the bit.
      EXPECT_EQ(limitAll(signal.samples, 2, 1024, ceiling, true), out);
    }
  }
}

TEST(TruePeakLimiter, MaterialsUpTo20KhzHoldTheCeilingOnTheReference) {
  for (const TestMaterial& material : truePeakMaterials(44100, 0.5)) {
    for (double ceiling : {-1.0, -3.0}) {
      SCOPED_TRACE(material.name + " at " + std::to_string(ceiling));
      TruePeakLimiter limiter;
      startLimiter(&limiter, 2, 44100, ceiling);
      std::vector<float> out(material.frames.size() + (size_t)limiter.latencyFrames * 2);
      const int frames = (int)material.frames.size() / 2;
      int got = limitFrames(&limiter, material.frames.data(), frames, out.data());
      got += flushLimiter(&limiter, out.data() + (size_t)got * 2);
      ASSERT_EQ(got, frames);
      out.resize(material.frames.size());
      EXPECT_LE(referenceTruePeakDb(out, 2), ceiling);
    }
  }
}

// The true peak of `frames` measured in `parts` parts, each given the detector's reach on
// either side where the stream has it.
double meterInParts(const std::vector<float>& frames, int parts) {
  const int64_t total = (int64_t)frames.size() / 2, reach = truePeakReachFrames;
  double peak = 0.0;
  for (int part = 0; part < parts; ++part) {
    const int64_t first = total * part / parts, end = total * (part + 1) / parts;
    const int64_t from = std::max<int64_t>(0, first - reach), to = std::min(total, end + reach);
    TruePeakMeter meter;
    startTruePeakMeter(&meter, 2, first - from, end - from);
    addTruePeakFrames(&meter, frames.data() + from * 2, (int32_t)(to - from));
    peak = std::max(peak, finishTruePeakMeter(&meter));
  }
  return peak;
}

TEST(TruePeakMeter, ReadsTheReferenceOnMaterialsUpTo20KhzInPartsAsInOnePass) {
  for (int rate : {44100, 48000}) {
    for (const TestMaterial& material : truePeakMaterials(rate, 0.5)) {
      SCOPED_TRACE(material.name + " at " + std::to_string(rate));
      const double reference = referenceTruePeakDb(material.frames, 2);
      const double whole = meterInParts(material.frames, 1);
      EXPECT_GE(20 * log10(whole), reference - 0.2);
      EXPECT_LE(20 * log10(whole), reference + 0.05);
      // Seams everywhere: the same figure to the bit.
      EXPECT_EQ(meterInParts(material.frames, 7), whole);
      EXPECT_EQ(meterInParts(material.frames, 97), whole);
    }
  }
}

TEST(TruePeakLimiter, GainRampsDownWithinTheLookaheadAndReleasesSlowly) {
  // A steady level of 0.5 with 20 ms at 1.0 (3 dB over a -1 dBTP ceiling): DC, so that the
  // gain reads straight off the output.
  const int start = rate, end = rate + rate / 50, frames = 2 * rate;
  std::vector<float> signal;
  for (int i = 0; i < frames; ++i) signal.push_back(i >= start && i < end ? 1.0f : 0.5f);
  std::vector<float> out = limitAll(signal, 1, 512, -1.0);
  ASSERT_EQ(out.size(), signal.size());
  const double ceiling = pow(10.0, -1.0 / 20);
  const int lookahead = (int)lround(limiterLookaheadMs * rate / 1000);
  double lowest = 1.0, steepest = 0.0;
  for (int i = 1; i < frames; ++i) {
    const double gain = out[(size_t)i] / signal[(size_t)i];
    lowest = std::min(lowest, gain);
    steepest = std::max(steepest, fabs(gain - out[(size_t)i - 1] / signal[(size_t)i - 1]));
    ASSERT_LE(out[(size_t)i], ceiling) << "frame " << i;
    // Untouched until the lookahead before the loud part (and the interpolator's reach).
    if (i < start - lookahead - 12) {
      ASSERT_EQ(gain, 1.0) << "frame " << i;
    }
  }
  EXPECT_LT(lowest, ceiling);
  // A straight ramp across the lookahead, not a step.
  EXPECT_LE(steepest, (1.0 - lowest) / lookahead * 1.05);
  // Released: still reduced 50 ms after the loud part, back within 500 ms.
  EXPECT_LT(out[(size_t)end + rate / 20] / 0.5, 0.99);
  EXPECT_GT(out[(size_t)end + rate / 2] / 0.5, 0.99);
}

TEST(CeilingStage, RoundsToThePcmOfTheStream) {
  // 16-bit through the stage at gain 1 under the ceiling: the same samples, the tail included;
  // at gain 0.5 each sample halves, rounded.
  const PcmFormat format{44100, 2, 16};
  std::vector<int16_t> samples;
  for (int i = 0; i < 3000; ++i) samples.push_back((int16_t)(i * 7 % 20001 - 10000));
  for (double gain : {1.0, 0.5}) {
    SCOPED_TRACE(gain);
    CeilingStage stage;
    startCeilingStage(&stage, format, gain, -1.0, false);
    std::vector<int16_t> block = samples, out;
    int got = runCeilingStage(&stage, block.data(), 1500);
    out.insert(out.end(), block.begin(), block.begin() + got * 2);
    std::vector<int16_t> tail((size_t)ceilingStageLatencyFrames(&stage) * 2);
    got = flushCeilingStage(&stage, tail.data());
    out.insert(out.end(), tail.begin(), tail.begin() + got * 2);
    ASSERT_EQ(out.size(), samples.size());
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], (int16_t)floor(samples[i] * gain + 0.5)) << "sample " << i;
  }
}
