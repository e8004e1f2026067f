// `plivox render --target/--ceiling`, `play --ceiling` and `stats --json`, run as a user runs
// them: the output's integrated loudness near the target and no true peak over the ceiling
// (libebur128 on the decoded output, ffmpeg's meter on the demo's sample) on the sample, on
// EBU Tech 3341 sines and on minutes of mixed speech and music; bad values and unmeasurable
// files refused with one line and no output; play's limited stream complete and in place;
// the JSON figures equal to the text's.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "audio_source.h"
#include "host_test.h"

namespace {

// Makes WAV inputs with sox or from generated samples, runs the program on them, and judges the
// results with meters that stand outside it. The fixture gives a test its folder and its sines.
// Output files go through measure(), which decodes them and fills a Measured, while
// ffmpegMeasure() gives a second opinion on loudness and peak where a case asks for it. Refusals
// are judged by exit code, error text and the absence of output, and the last test drives the
// program from a shell so that it can be signalled in mid-read.
struct Measured {
  double lufs = 0, dbtp = 0;
  // Counted in frames, not samples, so files with different channel counts compare by length in
  // time.
  int64_t frames = 0;
};

// The integrated loudness and true peak of a file, decoded as plivox reads it.
Measured measure(const std::string& path) {
  Measured m;
  AudioSource source;
  std::string error;
  // A failed open marks the test as failed but does not stop it: the caller gets zeros in every
  // field, so further expectations may fail after this one.
  if (!openAudioSource(path, &source, &error)) {
    ADD_FAILURE() << error;
    return m;
  }
  ebur128_state* meter = ebur128_init((unsigned)source.format.channels,
                                      (unsigned long)source.format.sampleRate,
                                      EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // readFrames counts frames, so the buffer needs 8192 samples for each channel; sizing it by
  // frames alone would overrun it on stereo.
  std::vector<int16_t> block(8192 * (size_t)source.format.channels);
  int32_t got;
  while ((got = readFrames(&source, block.data(), 8192, &error)) > 0) {
    ebur128_add_frames_short(meter, block.data(), (size_t)got);
    m.frames += got;
  }
  ebur128_loudness_global(meter, &m.lufs);
  double peak = 0;
  // The meter keeps a true peak per channel. A ceiling must hold on every channel, so the loudest
  // one stands for the file.
  for (int c = 0; c < source.format.channels; ++c) {
    double p = 0;
    ebur128_true_peak(meter, (unsigned)c, &p);
    peak = std::max(peak, p);
  }
  // The meter's peak is linear with 1.0 as full scale: 0.5 gives about -6.02 dBTP, and digital
  // silence gives minus infinity.
  m.dbtp = 20 * log10(peak);
  ebur128_destroy(&meter);
  closeAudioSource(&source);
  return m;
}

class LoudnessTarget : public HostTest {
 protected:
  // A 1 kHz sox sine (or another frequency and phase) of SECONDS at PEAK_DBFS, 48 kHz.
  std::string sine(const std::string& name, double seconds, double peakDbfs, int channels = 2,
                   double hz = 1000, const char* phase = "") {
    return soxSine(folder + "/" + name + ".wav", seconds, peakDbfs, channels, hz, phase);
  }
};

}  // namespace

TEST_F(LoudnessTarget, OutputMeetsTheTargetUnderTheCeiling) {
  // Minutes of mixed material: the sample, a synthesised chord of loud and quiet passages, and
  // the sample reversed and 6 dB up, clipped into inter-sample overs.
  const std::string chord = folder + "/chord.wav", mixed = folder + "/mixed.wav";
  writeFile(chord, musicWav(30, 3));
  ASSERT_TRUE(shell("sox -q '" PLIVOX_SAMPLE "' '" + chord + "' '|sox -q " PLIVOX_SAMPLE
                    " -p reverse gain 6' '" + mixed + "' 2>/dev/null"));
  const std::string quietSteady = sine("steady", 20, -23);
  const std::string steps = folder + "/steps.wav";
  ASSERT_TRUE(shell("sox '" + sine("s1", 10, -36) + "' '" + sine("s2", 60, -23) + "' '" +
                    sine("s3", 10, -36) + "' '" + steps + "'"));
  const std::string overs = sine("overs", 5, -6, 2, 12000, "0 12.5");
  // Speech with pauses at -12 and -35 dBFS (espeak-ng), and drums: a kick every half second
  // near full scale and noise hats over a quiet tone; where four plain correction steps fell
  // short at these targets. The hats are the same noise every run (-R) and band-limited to
  // 20 kHz, as recorded hats are: above 20 kHz every 4x meter, the limiter's and libebur128's
  // alike, reads noise's crests low, each by its own amount.
  const std::string said = folder + "/said.wav", speech = folder + "/speech.wav";
  ASSERT_TRUE(shell("espeak-ng -w '" + said + "' 'Loudness delivery with pauses between the "
                    "sentences. The quick brown fox jumps over the lazy dog.'"));
  ASSERT_TRUE(shell("sox '" + said + "' -r 48000 -c 2 '" + folder + "/loud.wav' gain -n -12 pad 0 1.5 && "
                    "sox '" + said + "' -r 48000 -c 2 '" + folder + "/soft.wav' gain -n -35 pad 0 2 && "
                    "sox '" + folder + "/loud.wav' '" + folder + "/soft.wav' '" + folder + "/loud.wav' '" +
                    folder + "/soft.wav' '" + speech + "'"));
  const std::string kick = folder + "/kick.wav", hats = folder + "/hats.wav", drums = folder + "/drums.wav";
  ASSERT_TRUE(shell("sox -n -r 48000 -c 2 -b 16 '" + kick + "' synth 0.08 sine 60-40 fade 0 0.08 0.07 "
                    "gain -n -1 pad 0 0.42 repeat 39 && "
                    "sox -R -n -r 48000 -c 2 -b 16 '" + hats + "' synth 0.02 noise fade 0 0.02 0.018 "
                    "vol 0.5 sinc -20k gain -n -6 pad 0.25 0.23 repeat 39 && "
                    "sox -m '" + kick + "' '" + hats + "' '" + sine("bed", 20, -18, 2, 110) + "' '" +
                    drums + "'"));
  struct Case {
    const char* name;
    std::string input;
    double target, ceiling;  // NaN ceiling: not given (-1 dBTP)
    bool piped, ffmpeg;
  } const cases[] = {
      {"sample to -16 / -1", PLIVOX_SAMPLE, -16, -1, false, true},
      {"sample to -23 / -2", PLIVOX_SAMPLE, -23, -2, false, true},
      {"sample to -14 / -1", PLIVOX_SAMPLE, -14, -1, false, true},
      {"mixed to -16", mixed, -16, NAN, false, false},
      {"mixed to -14 / -2", mixed, -14, -2, false, false},
      {"3341 -23 dBFS sine to -23, piped", quietSteady, -23, NAN, true, false},
      {"3341 -36/-23/-36 dBFS to -16", steps, -16, -1, false, false},
      {"3341 inter-sample peaks to -10 / -1", overs, -10, -1, false, false},
      {"speech with pauses to -14 / -1", speech, -14, -1, false, false},
      {"speech with pauses to -16 / -2", speech, -16, -2, false, false},
      {"drums to -14 / -1", drums, -14, -1, false, false},
      {"drums to -16 / -2", drums, -16, -2, false, false},
  };
  int n = 0;
  std::map<std::string, Measured> inputs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder + "/out" + std::to_string(n++) + ".wav";
    std::vector<std::string> arguments = {"render", c.piped ? "-" : c.input, out, "--target",
                                          std::to_string(c.target)};
    if (!isnan(c.ceiling)) arguments.insert(arguments.end(), {"--ceiling", std::to_string(c.ceiling)});
    HostRun run = runPlivox(arguments, {}, c.piped ? c.input : "");
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    const double ceiling = isnan(c.ceiling) ? -1.0 : c.ceiling;
    if (!inputs.count(c.input)) inputs[c.input] = measure(c.input);
    Measured got = measure(out);
    EXPECT_EQ(got.frames, inputs[c.input].frames) << "every frame, the limiter's tail included";
    EXPECT_NEAR(got.lufs, c.target, 0.1);
    EXPECT_LE(got.dbtp, ceiling - 0.02);
    Measured ffmpeg;
    if (c.ffmpeg && ffmpegMeter(out, folder + "/ffmpeg.log", &ffmpeg.lufs, &ffmpeg.dbtp)) {
      EXPECT_NEAR(ffmpeg.lufs, c.target, 0.2);
      EXPECT_LE(ffmpeg.dbtp, ceiling);
    }
  }

  // Batch mode hands the options to each file's own run.
  const std::string batch = folder + "/batch";
  std::filesystem::create_directories(batch);
  HostRun run = runPlivox({"render", steps, quietSteady, "-o", batch, "--target", "-18"});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  for (const char* name : {"/steps.wav", "/steady.wav"}) EXPECT_NEAR(measure(batch + name).lufs, -18, 0.2);
}

TEST_F(LoudnessTarget, CeilingAloneLimitsWithoutMovingTheLoudness) {
  const std::string input = folder + "/in.wav", out = folder + "/out.wav", plain = folder + "/plain.wav";
  writeFile(input, musicWav(4, 1));
  ASSERT_EQ(runPlivox({"render", input, plain}).exitCode, 0);
  HostRun run = runPlivox({"render", input, out, "--ceiling", "-3"});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  Measured before = measure(plain), after = measure(out);
  ASSERT_GT(before.dbtp, -3.0);
  EXPECT_LE(after.dbtp, -3.02);
  EXPECT_EQ(after.frames, before.frames);
  EXPECT_NEAR(after.lufs, before.lufs, 2.0) << "a limiter, not a second leveller";
}

TEST_F(LoudnessTarget, BadValuesAndUnmeasurableFilesAreRefused) {
  const std::string good = sine("good", 3, -10), silent = folder + "/silent.wav";
  const std::string brief = sine("brief", 0.2, -10);
  ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 '" + silent + "' trim 0 3"));
  const std::string out = folder + "/out.wav";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  } const cases[] = {
      {"target above 0", {"render", good, out, "--target", "1"}, 2, "-70..0 LUFS"},
      {"target below -70", {"render", good, out, "--target", "-70.5"}, 2, "-70..0 LUFS"},
      {"target not a number", {"render", good, out, "--target", "loud"}, 2, "-70..0 LUFS"},
      {"ceiling above 0", {"render", good, out, "--ceiling", "0.5"}, 2, "-20..0 dBTP"},
      {"ceiling below -20", {"render", good, out, "--target", "-16", "--ceiling", "-21"}, 2,
       "-20..0 dBTP"},
      {"target in play", {"play", good, "--target", "-16"}, 2, "unknown option '--target'"},
      {"silence to a target", {"render", silent, out, "--target", "-16"}, 1, "too quiet"},
      {"silence to a target on standard output", {"render", silent, "-", "--target", "-16"}, 1,
       "too quiet"},
      {"0.2 s to a target", {"render", brief, out, "--target", "-16"}, 1, "too short"},
      {"a target the ceiling keeps out of reach",
       {"render", good, out, "--target", "-1", "--ceiling", "-20"}, 1, "out of reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = runPlivox(c.arguments);
    expectOneLineFailure(run, c.exitCode, c.message);
    EXPECT_FALSE(fileExists(out));
    EXPECT_EQ(run.outputText.size(), 0u) << "not even a header";
  }
  // With the ceiling alone nothing is measured: silence and brief files render.
  for (const std::string& input : {silent, brief}) {
    HostRun run = runPlivox({"render", input, out, "--ceiling", "-1"});
    EXPECT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_EQ(measure(out).frames, measure(input).frames);
    remove(out.c_str());
  }
}

TEST_F(LoudnessTarget, PlayWithACeilingHandsOverEveryFrameInPlace) {
  const std::string input = folder + "/in.wav";
  writeFile(input, musicWav(2.0, 0.5));
  // What the device played equals render's output with the same ceiling, to the last frame.
  const std::string captured = folder + "/captured.wav", rendered = folder + "/rendered.wav";
  HostRun play = runPlivox({"play", input, "--dsp", pluginCopy(BANDRIDE_LIB, "play"),
                            "--capture", captured, "--ceiling", "-3"});
  ASSERT_EQ(play.exitCode, 0) << play.errorText;
  HostRun render = runPlivox({"render", input, rendered, "--dsp",
                              pluginCopy(BANDRIDE_LIB, "render"), "--ceiling", "-3"});
  ASSERT_EQ(render.exitCode, 0) << render.errorText;
  std::vector<uint8_t> heard = wavDataOf(captured), written = wavDataOf(rendered);
  EXPECT_EQ(heard.size(), 2u * 44100 * 4);
  EXPECT_EQ(firstDifference(heard, written), -1);
  EXPECT_LE(measure(captured).dbtp, -3.02);

  // After a seek the output is handed exactly the frames from there: the flush's position,
  // then the rest of the file, so the written and played times stay file positions.
  const std::string log = folder + "/calls.log", pcm = folder + "/written.pcm";
  HostRun seek = runPlivox({"play", input, "--output", CONTRACT_OUT_LIB, "--dsp", CONTRACT_DSP_LIB,
                            "--seek", "250", "--block-frames", "100", "--ceiling", "-3"},
                           {"PLIVOX_CONTRACT_LOG=" + log, "PLIVOX_CONTRACT_PCM=" + pcm});
  ASSERT_EQ(seek.exitCode, 0) << seek.errorText;
  EXPECT_EQ(readFile(pcm).size(), (size_t)(2 * 44100 - 11025) * 4);
  bool flushed = false;
  for (const std::string& line : readLines(log)) {
    if (line.rfind("out.flush", 0) == 0) flushed = line == "out.flush 250";
    if (line.rfind("out.write", 0) == 0) {
      EXPECT_TRUE(flushed) << "a write before the flush to 250 ms";
      break;
    }
  }
}

TEST_F(LoudnessTarget, StatsJsonHoldsTheTextsFigures) {
  const std::string stereo = folder + "/stereo.wav", silent = folder + "/silent.wav";
  writeFile(stereo, musicWav(4, 1));
  ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 '" + silent + "' trim 0 1"));
  const std::string surround = folder + "/surround.wav";
  ASSERT_TRUE(shell("sox -n -r 48000 -c 6 -b 16 '" + surround + "' synth 3 sine 440 gain -n -12"));
  const std::string mono = sine("mono", 5, -20, 1);
  const std::string json = folder + "/figures.json", flat = folder + "/flat.txt";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int fileChannels;
  } const cases[] = {
      {"stereo", {"stats", stereo}, 2},
      {"a span", {"stats", stereo, "--from", "1000", "--to", "2500"}, 2},
      {"mono", {"stats", mono}, 1},
      {"silence", {"stats", silent}, 2},
      {"5.1 as its downmix", {"stats", surround}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun text = runPlivox(c.arguments);
    std::vector<std::string> withJson = c.arguments;
    withJson.push_back("--json");
    HostRun run = runPlivox(withJson);
    ASSERT_EQ(text.exitCode, 0) << text.errorText;
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    writeText(json, run.outputText);
    ASSERT_TRUE(shell("python3 -m json.tool '" + json + "' >/dev/null")) << run.outputText;
    // The JSON flattened by Python, null as the text's -inf.
    ASSERT_TRUE(shell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                      "print(\" \".join(\"-inf\" if d[k] is None else str(d[k]) for k in "
                      "(\"rms_dbfs\",\"peak_dbfs\",\"from_ms\",\"to_ms\",\"integrated_lufs\","
                      "\"range_lu\",\"true_peak_dbtp\",\"channels_measured\",\"channels_in_file\")))' '" +
                      json + "' >'" + flat + "'"));
    double rms, peak, lufs, lu, dbtp, jrms, jpeak, jlufs, jlu, jdbtp;
    long from, to, jfrom, jto, measured, inFile;
    const size_t second = text.outputText.find("\nloudness ");
    ASSERT_NE(second, std::string::npos) << text.outputText;
    ASSERT_EQ(sscanf(text.outputText.c_str(), "RMS %lf dBFS, peak %lf dBFS over %ld..%ld ms", &rms,
                     &peak, &from, &to),
              4)
        << text.outputText;
    ASSERT_EQ(sscanf(text.outputText.c_str() + second + 1,
                     "loudness %lf LUFS, range %lf LU, true peak %lf dBTP", &lufs, &lu, &dbtp),
              3)
        << text.outputText;
    const std::vector<std::string> lines = readLines(flat);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(sscanf(lines[0].c_str(), "%lf %lf %ld %ld %lf %lf %lf %ld %ld", &jrms, &jpeak, &jfrom,
                     &jto, &jlufs, &jlu, &jdbtp, &measured, &inFile),
              9)
        << lines[0];
    EXPECT_EQ(jrms, rms);
    EXPECT_EQ(jpeak, peak);
    EXPECT_EQ(jfrom, from);
    EXPECT_EQ(jto, to);
    EXPECT_EQ(jlufs, lufs);
    EXPECT_EQ(jlu, lu);
    EXPECT_EQ(jdbtp, dbtp);
    EXPECT_EQ(measured, c.fileChannels == 1 ? 1 : 2);
    EXPECT_EQ(inFile, c.fileChannels);
  }
}

TEST_F(LoudnessTarget, AStopInTheFirstPassLeavesNothing) {
  // A pipe that delivers two seconds, then waits: the stop comes while the first pass waits on
  // it, and nothing is left, the spool included.
  const std::string input = sine("long", 20, -10), out = folder + "/out.wav";
  // TMPDIR points the program at an empty folder of its own, so anything left of the spool is seen
  // at the end.
  const std::string temporary = folder + "/tmp", slow = folder + "/slow";
  std::filesystem::create_directories(temporary);
  ASSERT_TRUE(shell("mkfifo '" + slow + "'"));
  // Signalled once the feeder has handed over its 400 kB (the pipe holds 64 kB): the render
  // is reading the first pass.
  const std::string fed = folder + "/fed";
  // The feeder's sleep keeps the pipe's write end open, so the render waits for data instead of
  // meeting the end of the file. kill -0 ends the polling if the render dies early. A shell
  // without job control starts background commands with SIGINT ignored, so plivox has to install
  // its handler even when it inherits that setting.
  const std::string command =
      "(head -c 400000 '" + input + "'; touch '" + fed + "'; sleep 1) >'" + slow + "' & TMPDIR='" +
      temporary + "' " PLIVOX_EXE " render '" + slow + "' '" + out + "' --target -16 -q 2>'" +
      folder + "/err.txt' & pid=$!; "
      "while [ ! -e '" + fed + "' ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done; "
      "kill -INT $pid; wait $pid; echo $? >'" + folder + "/code.txt'; wait";
  // The closing wait has no operand and returns 0, so this shows only that the script ran; the
  // render's own status is in code.txt.
  ASSERT_TRUE(shell(command));
  // 130 is 128 plus SIGINT's number, 2. A shell reports the same for a process killed outright by
  // the signal, so the message checked next is what shows an orderly stop.
  EXPECT_EQ(readLines(folder + "/code.txt"), std::vector<std::string>{"130"});
  EXPECT_EQ(readLines(folder + "/err.txt"),
            std::vector<std::string>{"plivox: interrupted; no output written"});
  EXPECT_FALSE(fileExists(out));
  EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}
