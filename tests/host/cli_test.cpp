// The command line of plivox as a user meets it: every bad input gives one line on standard
// error, its exit code and no output file; Ogg Vorbis, MP3 and Opus decode; stats measures
// levels; about prints a DSP's names.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include "host_test.h"

namespace {

class Cli : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    good = folder + "/good.wav";
    writeFile(good, musicWav(0.5, 0.25));
  }
  std::string good;
};

}  // namespace

TEST_F(Cli, BadInputsGiveOneLineAnExitCodeAndNoOutput) {
  writeFile(folder + "/notes.txt", std::vector<uint8_t>(100, 'x'));
  writeFile(folder + "/notalib.so", std::vector<uint8_t>(100, 'x'));
  // One MPEG frame header and nothing after it: libsndfile takes it for MP3, and mpg123 has
  // its say about it.
  std::vector<uint8_t> damagedMp3 = {0xFF, 0xFB, 0x90, 0x64};
  damagedMp3.resize(417, 0);
  writeFile(folder + "/damaged.mp3", damagedMp3);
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
      {"damaged MP3", {"render", folder + "/damaged.mp3", out}, 1,
       "damaged.mp3: not an audio file plivox reads\n"},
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
    expectOneLineFailure(run, c.exitCode, c.message);
    EXPECT_EQ(run.errorText.rfind("plivox: ", 0), 0u) << run.errorText;
    for (const std::string& path : {out, cap})
      EXPECT_FALSE(fileExists(path) || tempFileBeside(path)) << path;
  }
}

TEST_F(Cli, OggVorbisDecodesToTheLengthAndLevelOfItsSource) {
  std::string ogg = folder + "/in.ogg", rendered = folder + "/out.wav";
  if (!shell("sox -q '" + good + "' -C 6 '" + ogg + "'")) GTEST_SKIP() << "sox cannot write Ogg Vorbis here";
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

// A file or stream cut short plays up to the break with one warning; an intact one, however
// its header states (or does not state) its length, plays with none.
TEST_F(Cli, OnlyAudioReallyCutShortIsWarnedOf) {
  std::string ogg = folder + "/in.ogg";
  if (!shell("sox -q '" + good + "' -C 6 '" + ogg + "'")) GTEST_SKIP() << "sox cannot write Ogg Vorbis here";
  auto make = [&](const std::string& command) { ASSERT_TRUE(shell(command)) << command; };
  const std::string aiff = folder + "/in.aiff", flac = folder + "/in.flac", w64 = folder + "/in.w64",
                    opus = folder + "/in.opus", shortOgg = folder + "/short.ogg",
                    shortOpus = folder + "/short.opus", ffmpegPipe = folder + "/ffmpeg-pipe.wav";
  for (const std::string& path : {aiff, flac, w64}) make("sox -q '" + good + "' '" + path + "'");
  // Three seconds: libsndfile refuses a cut Opus file of only a few pages outright.
  make("ffmpeg -v error -y -stream_loop 5 -i '" + good + "' '" + opus + "'");
  // Short and intact: a tenth of a second, a page or two.
  make("ffmpeg -v error -y -i '" + good + "' -t 0.1 -c:a libvorbis '" + shortOgg + "'");
  make("ffmpeg -v error -y -i '" + good + "' -t 0.1 '" + shortOpus + "'");
  // What ffmpeg writes into a pipe: sizes it cannot go back to fill in.
  make("ffmpeg -v error -i '" + good + "' -f wav - | cat > '" + ffmpegPipe + "'");
  // A WAV file whose header was never finished (sizes 0xFFFFFFFF), as streamed WAV has it.
  std::vector<uint8_t> streamed = readFile(good);
  for (size_t at : {4, 40}) streamed[at] = streamed[at + 1] = streamed[at + 2] = streamed[at + 3] = 0xFF;
  const std::string unfinished = folder + "/unfinished.wav";
  writeFile(unfinished, streamed);
  // A FLAC file whole in length with bytes garbled mid-way: its decoder loses sync there. With
  // frames shorter than a read, libsndfile raises the error with the frames before it and
  // would go on after the gap.
  const std::string shortFrames = folder + "/short-frames.flac";
  make("flac -s -f -b 576 '" + good + "' -o '" + shortFrames + "'");
  std::vector<uint8_t> garbled = readFile(shortFrames);
  for (size_t at = garbled.size() / 2; at < garbled.size() / 2 + 8; ++at) garbled[at] ^= 0x5A;
  const std::string damagedFlac = folder + "/damaged.flac";
  writeFile(damagedFlac, garbled);

  struct Case {
    const char* name;
    std::string source;
    double keep;  // the part of the source's bytes given to plivox
    bool piped;
    bool warned;
    std::string intact = "";  // the file that the source was damaged from, if not cut
  } const cases[] = {
      {"WAV cut", good, 0.5, false, true},
      {"WAV cut, piped", good, 0.5, true, true},
      {"Ogg Vorbis cut", ogg, 0.67, false, true},
      {"Ogg Vorbis cut, piped", ogg, 0.67, true, true},
      {"Opus cut", opus, 0.5, false, true},
      {"AIFF cut", aiff, 0.5, false, true},
      {"W64 cut", w64, 0.5, false, true},
      {"FLAC cut", flac, 0.5, false, true},
      {"FLAC cut, piped", flac, 0.5, true, true},
      {"FLAC damaged", damagedFlac, 1, false, true, flac},
      {"FLAC damaged, piped", damagedFlac, 1, true, true, flac},
      {"short Ogg Vorbis", shortOgg, 1, false, false},
      {"short Opus", shortOpus, 1, false, false},
      {"short Opus, piped", shortOpus, 1, true, false},
      {"W64, piped", w64, 1, true, false},
      {"FLAC, piped", flac, 1, true, false},
      {"ffmpeg's WAV, piped", ffmpegPipe, 1, true, false},
      {"unfinished WAV, piped", unfinished, 1, true, false},
      {"unfinished WAV", unfinished, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = readFile(c.source);
    bytes.resize((size_t)(bytes.size() * c.keep));
    const std::string given = folder + "/given", rendered = folder + "/out.wav";
    writeFile(given, bytes);
    const std::string name = c.piped ? "standard input" : given;
    for (const char* command : {"render", "stats"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> arguments = {command, c.piped ? "-" : given};
      if (std::string(command) == "render") arguments.insert(arguments.end(), {rendered, "--no-dsp"});
      HostRun run = runPlivox(arguments, {}, c.piped ? given : "");
      EXPECT_EQ(run.exitCode, 0) << run.errorText;
      if (c.warned) {
        EXPECT_EQ(lineCount(run.errorText), 1) << run.errorText;
        EXPECT_EQ(run.errorText.find("plivox: warning: " + name + " "), 0u) << run.errorText;
        EXPECT_NE(run.errorText.find("cut"), std::string::npos) << run.errorText;
      } else {
        EXPECT_EQ(run.errorText, "");
      }
    }
    if (c.warned) {
      const std::string whole = folder + "/whole.wav";
      ASSERT_EQ(runPlivox({"render", c.intact.empty() ? c.source : c.intact, whole, "--no-dsp"}).exitCode, 0);
      EXPECT_LT(wavDataOf(rendered).size(), wavDataOf(whole).size());
    }
    if (c.source == good || c.source == flac || c.source == w64 || c.source == ffmpegPipe ||
        c.source == unfinished) {
      if (!c.warned) {
        EXPECT_EQ(firstDifference(wavDataOf(rendered), wavDataOf(good)), -1);
      }
    }
  }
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
