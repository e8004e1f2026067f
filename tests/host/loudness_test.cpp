// `plivox stats` loudness against the EBU's test signals (Tech 3341 and 3342, 1 kHz sines
// made with sox, 48 kHz stereo unless said), within the tolerances that those documents give:
// integrated loudness +-0.1 LU, loudness range +-1 LU, true peak +0.2/-0.4 dB; its true peak
// against the 16x reference on the materials with much high-frequency content; and a file
// measured in parts giving the figures of one pass where each seam decides them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "host_test.h"
#include "true_peak_reference.h"

namespace {

struct Loudness {
  double lufs = 0, lu = 0, dbtp = 0, peakDbfs = 0;
};

Loudness parse(const std::string& text) {
  Loudness l;
  size_t at = text.find("peak ");
  EXPECT_EQ(sscanf(text.c_str() + (at == std::string::npos ? 0 : at), "peak %lf dBFS", &l.peakDbfs), 1)
      << text;
  at = text.find("loudness ");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return l;
  EXPECT_EQ(sscanf(text.c_str() + at, "loudness %lf LUFS, range %lf LU, true peak %lf dBTP", &l.lufs,
                   &l.lu, &l.dbtp),
            3)
      << text;
  return l;
}

class Loudness128 : public HostTest {
 protected:
  // Concatenated sox sine parts, each "SECONDS:PEAK_DBFS", into folder/NAME.wav.
  std::string signal(const std::string& name, const std::vector<std::pair<double, double>>& parts,
                     int channels = 2, double hz = 1000, const char* phase = "") {
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i)
      list += " " + shellQuoted(soxSine(folder + "/" + name + std::to_string(i) + ".wav", parts[i].first,
                                        parts[i].second, channels, hz, phase));
    std::string path = folder + "/" + name + ".wav";
    std::string command = "sox" + list + " " + shellQuoted(path);
    EXPECT_TRUE(shell(command)) << command;
    return path;
  }
};

}  // namespace

TEST_F(Loudness128, ReadsTheTestSignalsWithinTheirTolerances) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> span;
    double lufs, lu, dbtp;
  } const cases[] = {
      {"-23 dBFS", signal("a", {{20, -23}}), {}, -23.0, 0.0, -23.0},
      {"-33 dBFS", signal("b", {{20, -33}}), {}, -33.0, 0.0, -33.0},
      // A quarter of the short-term values at -36 puts the 10th percentile there: 13 LU.
      {"-36, -23, -36 dBFS", signal("c", {{10, -36}, {60, -23}, {10, -36}}), {}, -23.0, 13.0, -23.0},
      {"the -23 dBFS span of -36, -23", signal("d", {{10, -36}, {10, -23}}),
       {"--from", "10000", "--to", "20000"}, -23.0, 0.0, -23.0},
      {"range: -20 then -30 dBFS", signal("e", {{20, -20}, {20, -30}}), {}, -22.6, 10.0, -20.0},
      {"range: -20 then -15 dBFS", signal("f", {{20, -20}, {20, -15}}), {}, -16.8, 5.0, -15.0},
      // A sine at a quarter of the rate, sampled 45 degrees off its peaks: true peak 3 dB up.
      {"true peak", signal("g", {{5, -6}}, 2, 12000, "0 12.5"), {}, 0.4, 0.0, -3.0},
      // One channel is measured as one channel, 3 LU below the same sine on two.
      {"mono -23 dBFS", signal("h", {{20, -23}}, 1), {}, -26.0, 0.0, -23.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"stats", c.path};
    arguments.insert(arguments.end(), c.span.begin(), c.span.end());
    HostRun run = runPlivox(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    Loudness got = parse(run.outputText);
    EXPECT_NEAR(got.lufs, c.lufs, 0.1);
    EXPECT_NEAR(got.lu, c.lu, 1.0);
    EXPECT_LE(got.dbtp, c.dbtp + 0.2);
    EXPECT_GE(got.dbtp, c.dbtp - 0.4);
  }
}

TEST_F(Loudness128, CurveGivesTheShortTermLoudnessEvery100Ms) {
  std::string input = signal("steps", {{5, -30}, {5, -20}});
  std::string csv = folder + "/curve.csv";
  HostRun run = runPlivox({"stats", input, "--curve", csv});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  std::vector<std::string> lines = readLines(csv);
  ASSERT_EQ(lines.size(), 1u + 71u) << "a header, then 3.0 s to 10.0 s";
  EXPECT_EQ(lines[0], "time_s,short_term_lufs");
  for (size_t i = 1; i < lines.size(); ++i) {
    double seconds = 0, lufs = 0;
    ASSERT_EQ(sscanf(lines[i].c_str(), "%lf,%lf", &seconds, &lufs), 2) << lines[i];
    EXPECT_NEAR(seconds, 3.0 + 0.1 * (double)(i - 1), 1e-9);
    // The 3 s window holds one level alone up to 5 s and from 8 s on.
    if (seconds <= 5.0) {
      EXPECT_NEAR(lufs, -30.0, 0.1) << lines[i];
    } else if (seconds >= 8.0) {
      EXPECT_NEAR(lufs, -20.0, 0.1) << lines[i];
    } else {
      EXPECT_TRUE(lufs > -30.0 && lufs < -20.0) << lines[i];
    }
  }

  // A curve that cannot be written is an error, and nothing is left of it.
  run = runPlivox({"stats", input, "--curve", folder + "/missing/curve.csv"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errorText.find("cannot write " + folder + "/missing/curve.csv"), std::string::npos)
      << run.errorText;

  // On standard output the CSV stands alone; the figures go to standard error.
  run = runPlivox({"stats", input, "--curve", "-"});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  EXPECT_EQ(run.outputText.find("time_s,short_term_lufs\n3.0,"), 0u) << run.outputText;
  EXPECT_EQ(run.outputText.find("loudness"), std::string::npos);
  EXPECT_NE(run.errorText.find("loudness -2"), std::string::npos) << run.errorText;
}

// A span that starts after 0 and ends before the file's end: --to is a time in the file, not
// a length after --from. Only the middle second holds the -10 dBFS peak.
TEST_F(Loudness128, AMiddleSpanIsMeasuredFromFromToTo) {
  std::string input = signal("middle", {{1, -30}, {1, -10}, {2, -30}});
  HostRun run = runPlivox({"stats", input, "--from", "1000", "--to", "2000"});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  EXPECT_NE(run.outputText.find("over 1000..2000 ms"), std::string::npos) << run.outputText;
  double rms = 0, peak = 0;
  ASSERT_EQ(sscanf(run.outputText.c_str(), "RMS %lf dBFS, peak %lf dBFS", &rms, &peak), 2) << run.outputText;
  EXPECT_NEAR(peak, -10.0, 0.05);
  EXPECT_NEAR(rms, -13.01, 0.05);  // a sine's RMS lies 3.01 dB below its peak
}

// The materials as 16-bit WAV files: stats reads the reference's true peak within 0.2 dB
// (it prints a tenth of a dB: 0.05 more either way). Where ffmpeg is installed, on the
// noise-like ones (its meter reads steady tones above 8 kHz up to 0.5 dB over the reference)
// stats reads ffmpeg's figure within 0.2 dB; and rendered under a -1 dBTP ceiling every one
// reads -1 or under on ffmpeg (the tones too: the limiter's aim leaves room for that) and on
// the reference.
TEST_F(Loudness128, TruePeakReadsTheReferenceOnHighFrequencyMaterials) {
  const std::vector<std::string> noiseLike = {"noise bursts over a tone", "hats", "cymbal", "drums"};
  for (const TestMaterial& material : truePeakMaterials(44100, 1.0)) {
    SCOPED_TRACE(material.name);
    std::vector<int16_t> samples;
    std::vector<float> stored;
    for (float v : material.frames) {
      samples.push_back((int16_t)lrintf(v * 32767.0f));
      stored.push_back(samples.back() / 32768.0f);
    }
    const std::string path = folder + "/material.wav";
    writeFile(path, wavFileBytes(WavLayout{}, asBytes(samples)));
    HostRun run = runPlivox({"stats", path});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    const double reference = referenceTruePeakDb(stored, 2);
    EXPECT_GE(parse(run.outputText).dbtp, reference - 0.25);
    EXPECT_LE(parse(run.outputText).dbtp, reference + 0.1);
    double ffmpeg = 0.0;
    if (!ffmpegMeter(path, folder + "/ffmpeg.log", nullptr, &ffmpeg)) continue;
    if (std::find(noiseLike.begin(), noiseLike.end(), material.name) != noiseLike.end()) {
      EXPECT_NEAR(parse(run.outputText).dbtp, ffmpeg, 0.2);
    }
    const std::string limited = folder + "/limited.wav";
    ASSERT_EQ(runPlivox({"render", path, limited, "--no-dsp", "--ceiling", "-1"}).exitCode, 0);
    ASSERT_TRUE(ffmpegMeter(limited, folder + "/ffmpeg.log", nullptr, &ffmpeg));
    EXPECT_LE(ffmpeg, -1.0);
    const std::vector<uint8_t> data = wavDataOf(limited);
    std::vector<float> out(data.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (int16_t)(data[2 * i] | data[2 * i + 1] << 8) / 32768.0f;
    EXPECT_LE(referenceTruePeakDb(out, 2), -1.0);
  }
}

// 30 s of a quiet tone with a loud burst across each seam of two and of three parts, and the
// largest inter-sample peak just before or just after the middle seam: the bursts' few blocks
// and short-term windows and that peak make the figures, so a block lost or counted twice at a seam, a window short of its
// 3 s or a true peak without its neighbours would show in the printed digits. One, two,
// three and eight parts print the same, the curve and a span included; and a file that reads
// short (its header claims more) falls back to one pass, with its warning.
TEST_F(Loudness128, PartsGiveTheFiguresOfOnePass) {
  const int rate = 44100, frames = 30 * rate;
  // `after`: the doublet's peak in the interval after the seam's frame, else in the one before.
  auto bursts = [&](bool after) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
      double value = 0.01 * sin(2 * M_PI * 440 * i / rate);
      const int seams[] = {frames / 3, frames / 2, 2 * frames / 3};
      for (int k = 0; k < 3; ++k) {
        // A 1 kHz tone and a quarter-rate sine 45 degrees off its crests.
        if (i >= seams[k] - rate / 8 && i < seams[k] + rate / 8)
          value = (0.3 + 0.1 * k) * sin(2 * M_PI * 1000 * i / rate) + 0.15 * sin(M_PI / 2 * i + M_PI / 4);
      }
      for (int c = 0; c < 2; ++c) samples.push_back((int16_t)lrint(value * 32767));
    }
    // The largest true peak of all: 0.6 and 0.6 between -0.3 and -0.3 peak at 0.89 between
    // them, as the samples on each side say.
    const double doublet[] = {-0.3, 0.6, 0.6, -0.3};
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 2; ++c)
        samples[(size_t)(2 * (frames / 2 - (after ? 1 : 2) + k) + c)] = (int16_t)lrint(doublet[k] * 32767);
    return samples;
  };
  const std::string path = folder + "/bursts.wav", later = folder + "/later.wav";
  writeFile(path, wavFileBytes(WavLayout{}, asBytes(bursts(false))));
  writeFile(later, wavFileBytes(WavLayout{}, asBytes(bursts(true))));
  WavLayout truncated;
  truncated.truncateBy = 4 * rate;
  const std::string cut = folder + "/cut.wav";
  writeFile(cut, wavFileBytes(truncated, asBytes(bursts(false))));
  const std::vector<std::vector<std::string>> commands = {
      {"stats", path}, {"stats", path, "--json"}, {"stats", path, "--from", "2500", "--to", "27000"},
      {"stats", later}, {"stats", cut}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.back());
    HostRun one = runPlivox(command, {"PLIVOX_STATS_PARTS=1"});
    ASSERT_EQ(one.exitCode, 0) << one.errorText;
    for (const char* parts : {"PLIVOX_STATS_PARTS=2", "PLIVOX_STATS_PARTS=3", "PLIVOX_STATS_PARTS=8"}) {
      SCOPED_TRACE(parts);
      HostRun run = runPlivox(command, {parts});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.outputText, one.outputText);
      EXPECT_EQ(run.errorText, one.errorText);
    }
  }
  HostRun one = runPlivox({"stats", path, "--curve", folder + "/one.csv"}, {"PLIVOX_STATS_PARTS=1"});
  HostRun parts = runPlivox({"stats", path, "--curve", folder + "/parts.csv"}, {"PLIVOX_STATS_PARTS=3"});
  ASSERT_EQ(one.exitCode, 0) << one.errorText;
  ASSERT_EQ(parts.exitCode, 0) << parts.errorText;
  EXPECT_EQ(parts.outputText, one.outputText);
  EXPECT_EQ(readLines(folder + "/parts.csv"), readLines(folder + "/one.csv"));
  EXPECT_EQ(readLines(folder + "/one.csv").size(), 1u + 271u);
}
