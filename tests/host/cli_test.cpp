// The command line of plivox as a user meets it: every bad input gives one line on standard
// error, its exit code and no output file; Ogg Vorbis, MP3 and Opus decode; stats measures
// levels; about prints a DSP's names.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "host_runner.h"
#include "wav_fixture.h"

namespace {

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    good = folder + "/good.wav";
    writeFile(good, wavFileBytes(WavLayout{}, asBytes(musicLike(2, 44100, 0.5, 0.25))));
  }
  std::string folder, good;
};

long lineCount(const std::string& text) {
  long n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

TEST_F(Cli, BadInputsGiveOneLineAnExitCodeAndNoOutput) {
  writeFile(folder + "/notes.txt", std::vector<uint8_t>(100, 'x'));
  writeFile(folder + "/notalib.so", std::vector<uint8_t>(100, 'x'));
  const std::string out = folder + "/out.wav";
  const std::string cap = folder + "/cap.wav";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  } const cases[] = {
      {"missing file", {"render", folder + "/missing.wav", out}, 1, "cannot open"},
      {"unknown format", {"render", folder + "/notes.txt", out}, 1, "not an audio file"},
      {"folder as input", {"render", folder, out}, 1, "is a folder"},
      {"missing plug-in", {"render", good, out, "--dsp", folder + "/none.so"}, 1, "not found"},
      {"not a library", {"render", good, out, "--dsp", folder + "/notalib.so"}, 1,
       "cannot load plug-in"},
      {"DSP without its export", {"render", good, out, "--dsp", CONTRACT_OUT_LIB}, 1,
       "no plivoxDSPGetHeader2 export"},
      {"output without its export",
       {"play", good, "--output", CONTRACT_DSP_LIB, "--no-dsp", "--capture", cap}, 1,
       "no plivoxGetOutModule export"},
      {"output folder missing", {"render", good, folder + "/no/such/out.wav"}, 1, "cannot write"},
      {"seek past the end", {"play", good, "--seek", "999999", "--capture", cap}, 1,
       "beyond the end"},
      {"volume out of range", {"play", good, "--volume", "256", "--capture", cap}, 2,
       "bad value '256' for --volume"},
      {"pan not a number", {"play", good, "--pan", "left", "--capture", cap}, 2,
       "bad value 'left' for --pan"},
      {"zero block", {"render", good, out, "--block-frames", "0"}, 2, "--block-frames"},
      {"option of another command", {"render", good, out, "--volume", "3"}, 2,
       "unknown option '--volume' for render"},
      {"unknown option", {"play", good, "--loud"}, 2, "unknown option '--loud'"},
      {"missing value", {"play", good, "--seek"}, 2, "--seek needs a value"},
      {"render without OUT", {"render", good}, 2, "needs IN and OUT"},
      {"dsp and no-dsp", {"render", good, out, "--no-dsp", "--dsp", CONTRACT_DSP_LIB}, 2,
       "exclude each other"},
      {"unknown command", {"rip", good}, 2, "unknown command 'rip'"},
      {"config on the native build", {"config", CONTRACT_DSP_LIB}, 2, "needs Windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = runPlivox(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(lineCount(run.errorText), 1) << run.errorText;
    EXPECT_EQ(run.errorText.rfind("plivox: ", 0), 0u) << run.errorText;
    EXPECT_NE(run.errorText.find(c.message), std::string::npos) << run.errorText;
    for (const std::string& path : {out, cap})
      EXPECT_FALSE(fileExists(path) || tempFileBeside(path)) << path;
  }
}

TEST_F(Cli, OggVorbisDecodesToTheLengthAndLevelOfItsSource) {
  std::string ogg = folder + "/in.ogg", rendered = folder + "/out.wav";
  std::string command = "sox -q '" + good + "' -C 6 '" + ogg + "' 2>/dev/null";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "sox cannot write Ogg Vorbis here";
  HostRun run = runPlivox({"render", ogg, rendered, "--no-dsp"});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  std::vector<uint8_t> original = wavDataOf(good), decoded = wavDataOf(rendered);
  ASSERT_EQ(decoded.size(), original.size());
  // A lossy codec: the decoded signal follows the original closely, not bit for bit.
  double error = 0, signal = 0;
  for (size_t i = 0; i + 1 < original.size(); i += 2) {
    double a = (int16_t)(original[i] | original[i + 1] << 8);
    double b = (int16_t)(decoded[i] | decoded[i + 1] << 8);
    error += (a - b) * (a - b);
    signal += a * a;
  }
  EXPECT_LT(10 * log10(error / signal), -20.0) << "decoded signal far from its source";

}

// MP3 and Opus, made with ffmpeg, decode to about their source's level and length: lossy
// codecs shape the signal and pad it, and Opus decodes at 48 kHz.
TEST_F(Cli, Mp3AndOpusDecodeToAboutTheLevelAndLengthOfTheirSource) {
  auto measure = [](const std::string& path, double* rmsDb, long* endMs) {
    HostRun run = runPlivox({"stats", path});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    double peakDb = 0;
    long fromMs = 0;
    ASSERT_EQ(sscanf(run.outputText.c_str(), "RMS %lf dBFS, peak %lf dBFS over %ld..%ld ms",
                     rmsDb, &peakDb, &fromMs, endMs), 4)
        << run.outputText;
  };
  double sourceDb = 0;
  long sourceMs = 0;
  ASSERT_NO_FATAL_FAILURE(measure(good, &sourceDb, &sourceMs));
  for (const char* name : {"in.mp3", "in.opus"}) {
    SCOPED_TRACE(name);
    const std::string encoded = folder + "/" + name;
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -i '" + good + "' '" + encoded + "'").c_str()), 0);
    double db = 0;
    long ms = 0;
    ASSERT_NO_FATAL_FAILURE(measure(encoded, &db, &ms));
    EXPECT_NEAR(db, sourceDb, 1.0);
    EXPECT_NEAR(ms, sourceMs, 30);
    const std::string rendered = folder + "/decoded.wav";
    HostRun run = runPlivox({"render", encoded, rendered, "--no-dsp"});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    ASSERT_NO_FATAL_FAILURE(measure(rendered, &db, &ms));
    EXPECT_NEAR(db, sourceDb, 1.0);
  }
}

TEST_F(Cli, CutFilesPlayUpToTheBreakWithOneWarning) {
  std::string ogg = folder + "/in.ogg";
  std::string command = "sox -q '" + good + "' -C 6 '" + ogg + "' 2>/dev/null";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "sox cannot write Ogg Vorbis here";
  std::string aiff = folder + "/in.aiff";
  ASSERT_EQ(system(("sox -q '" + good + "' '" + aiff + "'").c_str()), 0);
  const size_t wholeBytes = wavDataOf(good).size();
  struct Case {
    const char* name;
    std::string source;
    size_t keepBytes;
  } const cases[] = {
      {"WAV", good, 44 + wholeBytes / 2},
      {"Ogg Vorbis", ogg, readFile(ogg).size() * 2 / 3},
      {"AIFF", aiff, readFile(aiff).size() / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = readFile(c.source);
    bytes.resize(c.keepBytes);
    std::string cut = folder + "/cut", rendered = folder + "/out.wav";
    writeFile(cut, bytes);
    HostRun run = runPlivox({"render", cut, rendered, "--no-dsp"});
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_EQ(lineCount(run.errorText), 1) << run.errorText;
    EXPECT_NE(run.errorText.find("warning: " + cut + " ends before"), std::string::npos)
        << run.errorText;
    EXPECT_LT(wavDataOf(rendered).size(), wholeBytes);
    HostRun stats = runPlivox({"stats", cut});
    EXPECT_EQ(stats.exitCode, 0) << stats.errorText;
    EXPECT_NE(stats.errorText.find("warning: " + cut + " ends before"), std::string::npos)
        << stats.errorText;
  }
  // A WAV file whose header was never finished (sizes 0xFFFFFFFF), through a pipe.
  std::vector<uint8_t> streamed = readFile(good);
  for (size_t at : {4, 40}) streamed[at] = streamed[at + 1] = streamed[at + 2] = streamed[at + 3] = 0xFF;
  writeFile(folder + "/streamed.wav", streamed);
  std::string rendered = folder + "/from-pipe.wav";
  HostRun run = runPlivox({"render", "-", rendered, "--no-dsp"}, {}, folder + "/streamed.wav");
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  EXPECT_NE(run.errorText.find("warning: standard input ends before"), std::string::npos)
      << run.errorText;
  EXPECT_EQ(wavDataOf(rendered), wavDataOf(good));
}

// The first line of stats; the loudness line after it is measured against the EBU's signals.
TEST_F(Cli, StatsMeasuresRmsAndPeakOfASpan) {
  // One second of a square wave at half scale, then one second of silence.
  std::vector<int16_t> samples(2 * 8000, 0);
  for (size_t i = 0; i < 8000; ++i) samples[i] = (i / 20) % 2 ? 16384 : -16384;
  WavLayout layout;
  layout.channels = 1;
  layout.sampleRate = 8000;
  std::string input = folder + "/square.wav";
  writeFile(input, wavFileBytes(layout, asBytes(samples)));
  HostRun loud = runPlivox({"stats", input, "--from", "0", "--to", "1000"});
  ASSERT_EQ(loud.exitCode, 0) << loud.errorText;
  EXPECT_EQ(loud.outputText.find("RMS -6.02 dBFS, peak -6.02 dBFS over 0..1000 ms\n"), 0u)
      << loud.outputText;
  HostRun whole = runPlivox({"stats", input});
  EXPECT_EQ(whole.outputText.find("RMS -9.03 dBFS, peak -6.02 dBFS over 0..2000 ms\n"), 0u)
      << whole.outputText;
  HostRun silent = runPlivox({"stats", input, "--from", "1000"});
  EXPECT_EQ(silent.outputText.find("RMS -inf dBFS, peak -inf dBFS over 1000..2000 ms\n"), 0u)
      << silent.outputText;
  HostRun empty = runPlivox({"stats", input, "--from", "5000"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_NE(empty.errorText.find("is empty"), std::string::npos) << empty.errorText;
}

TEST_F(Cli, AboutPrintsTheNamesOfADsp) {
  HostRun run = runPlivox({"about", CONTRACT_DSP_LIB});
  EXPECT_EQ(run.exitCode, 0) << run.errorText;
  EXPECT_EQ(run.outputText, "contract DSP\ncontract_dsp\n");
}
