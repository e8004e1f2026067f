// `plivox stats` loudness against the EBU's test signals (Tech 3341 and 3342, 1 kHz sines
// made with sox, 48 kHz stereo unless said), within the tolerances that those documents give:
// integrated loudness +-0.1 LU, loudness range +-1 LU, true peak +0.2/-0.4 dB.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "host_runner.h"
#include "wav_fixture.h"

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

class Loudness128 : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Concatenated sox sine parts, each "SECONDS:PEAK_DBFS", into folder/NAME.wav.
  std::string signal(const std::string& name, const std::vector<std::pair<double, double>>& parts,
                     int channels = 2, double hz = 1000, const char* phase = "") {
    std::string list;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string part = folder + "/" + name + std::to_string(i) + ".wav";
      std::string command = "sox -n -r 48000 -c " + std::to_string(channels) + " -b 16 '" + part +
                            "' synth " + std::to_string(parts[i].first) + " sine " +
                            std::to_string(hz) + " " + phase + " gain -n " +
                            std::to_string(parts[i].second);
      EXPECT_EQ(system(command.c_str()), 0) << command;
      list += " '" + part + "'";
    }
    std::string path = folder + "/" + name + ".wav";
    std::string command = "sox" + list + " '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return path;
  }
  std::string folder;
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
