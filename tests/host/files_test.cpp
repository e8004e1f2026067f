// plivox with the files and processes that users hand it: every input format that sox (or
// ffmpeg) writes, rendered --no-dsp, equals sox's own conversion to 16 bits; outputs by
// extension, through pipes, links and FIFOs; failures with their exit code, one line and no
// output left; SIGTERM and SIGHUP stop render and play as Ctrl-C does; batch renders; the
// capture holds what the device's volume and balance make of the stream; WAV past 4 GiB (PCM,
// float, double) in sparse files.
// The inputs are made here with sox; nothing is committed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "host_test.h"

namespace {

class Files : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    base = folder + "/base.wav";
    // 24 bits of two tones just below full scale, so that every conversion has work to do.
    if (!shell("sox -n -r 44100 -c 2 -b 24 '" + base + "' synth 0.4 sine 440 sine 660 gain -1"))
      GTEST_SKIP() << "sox is not installed";
  }
  std::string base;
};

// True when process `pid` holds a file open in `folder` (plivox's output before it has a name).
bool writesInto(pid_t pid, const std::string& folder) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", code)) {
    std::string target = std::filesystem::read_symlink(entry.path(), code).string();
    if (!code && target.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

// Starts plivox with `arguments` in a process of its own, waits until it writes `readyPath`
// (a file that the run creates), sends `signalNumber` and returns the exit code.
int stopMidway(const std::vector<std::string>& arguments, const std::string& readyPath,
               int signalNumber, const std::string& errorPath) {
  pid_t child = fork();
  if (child == 0) {
    int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    execPlivox(arguments);
  }
  const std::string readyFolder = std::filesystem::path(readyPath).parent_path().string();
  for (int i = 0; i < 2000 && !fileExists(readyPath) && !writesInto(child, readyFolder); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, signalNumber);
  int status = 0;
  waitpid(child, &status, 0);
  return exitCodeOf(status);
}

}  // namespace

TEST_F(Files, EveryInputFormatEqualsSoxsOwnConversion) {
  struct Case {
    const char* name;
    const char* soxOptions;  // how sox writes the input from the 24-bit base
    const char* extension;
  } const cases[] = {
      {"WAV 8-bit", "-b 8 -e unsigned", "wav"},
      {"WAV 16-bit", "-b 16", "wav"},
      {"WAV 24-bit", "-b 24", "wav"},
      {"WAV 32-bit", "-b 32", "wav"},
      {"WAV float", "-e floating-point -b 32", "wav"},
      {"WAV mono", "-b 16 -c 1", "wav"},
      {"FLAC 16-bit", "-b 16", "flac"},
      {"FLAC 24-bit", "-b 24", "flac"},
      {"AIFF 24-bit", "-b 24", "aiff"},
      {"W64", "-b 16", "w64"},
      {"CAF", "-b 24", "caf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = folder + "/in." + c.extension, rendered = folder + "/out.wav",
                expected = folder + "/expected.wav";
    ASSERT_TRUE(shell("sox -D '" + base + "' " + c.soxOptions + " '" + input + "'"));
    HostRun run = runPlivox({"render", input, rendered, "--no-dsp", "--bits", "16"});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_EQ(run.errorText, "");
    ASSERT_TRUE(shell("sox -D '" + input + "' -t wavpcm -b 16 '" + expected + "'"));
    std::vector<uint8_t> got = wavDataOf(rendered), want = wavDataOf(expected);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(firstDifference(got, want), -1);
  }
  // RF64 comes from ffmpeg (sox does not write it).
  std::string pcm16 = folder + "/in16.wav", rf64 = folder + "/in.rf64.wav";
  ASSERT_TRUE(shell("sox -D '" + base + "' -t wavpcm -b 16 '" + pcm16 + "'"));
  if (shell("ffmpeg -v quiet -i '" + pcm16 + "' -c:a pcm_s16le -rf64 always -y '" + rf64 + "'")) {
    HostRun run = runPlivox({"render", rf64, folder + "/out.wav", "--no-dsp"});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    EXPECT_EQ(firstDifference(wavDataOf(folder + "/out.wav"), wavDataOf(pcm16)), -1);
  }
}

// From a pipe or a FIFO every format that can be read front to back gives the samples that
// its file gives, float WAV with a stream's unknown sizes too, with no warning; a format that
// cannot (CAF) is refused in one line, with no output.
TEST_F(Files, StreamsGiveWhatTheirFilesGiveOrAreRefused) {
  struct Case {
    const char* name;
    const char* soxOptions;
    const char* extension;
    bool fifo;         // else standard input through a pipe
    const char* refusal;  // null: read
    bool sizesUnknown = false;  // RIFF and data sizes 0xFFFFFFFF, as a streaming writer leaves them
  } const cases[] = {
      {"FLAC 16-bit, piped", "-b 16", "flac", false, nullptr},
      {"FLAC 24-bit, piped", "-b 24", "flac", false, nullptr},
      {"FLAC mono, FIFO", "-b 16 -c 1", "flac", true, nullptr},
      {"WAV, FIFO", "-b 16", "wav", true, nullptr},
      {"AIFF 24-bit, piped", "-b 24", "aiff", false, nullptr},
      {"W64, piped", "-b 16", "w64", false, nullptr},
      {"WAV float, sizes unknown, piped", "-e floating-point -b 32", "wav", false, nullptr, true},
      {"WAV double, sizes unknown, piped", "-e floating-point -b 64", "wav", false, nullptr, true},
      {"CAF, piped", "-b 24", "caf", false, "CAF cannot be read from a pipe"},
      {"CAF, FIFO", "-b 16", "caf", true, "CAF cannot be read from a pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = folder + "/in." + c.extension, fromFile = folder + "/file.wav",
                      fromStream = folder + "/stream.wav", fifo = folder + "/fifo";
    remove(fromStream.c_str());
    ASSERT_TRUE(shell("sox -D '" + base + "' " + c.soxOptions + " '" + input + "'"));
    if (c.sizesUnknown) {
      std::vector<uint8_t> bytes = readFile(input);
      const size_t data = std::string(bytes.begin(), bytes.end()).find("data");
      ASSERT_NE(data, std::string::npos);
      for (size_t at : {(size_t)4, data + 4}) memset(bytes.data() + at, 0xFF, 4);
      writeFile(input, bytes);
    }
    ASSERT_EQ(runPlivox({"render", input, fromFile, "--no-dsp"}).exitCode, 0);
    HostRun run;
    if (c.fifo) {
      remove(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      // A refused FIFO is closed unread: the feeder's write then fails, which is no fault here.
      std::thread feed([&] { shell("cat '" + input + "' > '" + fifo + "'"); });
      run = runPlivox({"render", fifo, fromStream, "--no-dsp"});
      feed.join();
    } else {
      run = runPlivox({"render", "-", fromStream, "--no-dsp"}, {}, input);
    }
    if (c.refusal) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(lineCount(run.errorText), 1) << run.errorText;
      EXPECT_NE(run.errorText.find(c.refusal), std::string::npos) << run.errorText;
      EXPECT_FALSE(fileExists(fromStream));
    } else {
      ASSERT_EQ(run.exitCode, 0) << run.errorText;
      EXPECT_EQ(run.errorText, "");
      EXPECT_EQ(readFile(fromStream)[34], readFile(fromFile)[34]);  // the bits as the file's
      EXPECT_EQ(firstDifference(wavDataOf(fromStream), wavDataOf(fromFile)), -1);
    }
  }
}

// MP3 output holds the signal, mono and stereo alike, from 16 and 24 bits: decoded by ffmpeg
// (a decoder of its own), each channel has its input's level and follows it closely once the
// encoder's delay is taken off.
TEST_F(Files, Mp3OutputDecodesToItsInput) {
  if (!shell("command -v ffmpeg >/dev/null")) GTEST_SKIP() << "ffmpeg is not installed";
  // Decoded to 16-bit samples, interleaved.
  auto decode = [&](const std::string& path) {
    const std::string raw = folder + "/decoded.raw";
    EXPECT_TRUE(shell("ffmpeg -v error -y -i '" + path + "' -f s16le -c:a pcm_s16le '" + raw + "'"));
    std::vector<uint8_t> bytes = readFile(raw);
    std::vector<double> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
  };
  struct Case {
    const char* name;
    int channels;
    int bits;
  } const cases[] = {{"mono, 16 bits", 1, 16}, {"stereo, 16 bits", 2, 16},
                     {"mono, 24 bits", 1, 24}, {"stereo, 24 bits", 2, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = folder + "/in.wav", mp3 = folder + "/out.mp3";
    // A different tone in each channel at -23 dBFS, so that crossed or mixed channels show.
    ASSERT_TRUE(shell("sox -n -r 44100 -b " + std::to_string(c.bits) + " '" + input +
                      "' synth 1 sine 440 sine 997 remix 1" + (c.channels == 2 ? " 2" : "") +
                      " gain -23"));
    HostRun run = runPlivox({"render", input, mp3, "--no-dsp"});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    const std::vector<double> in = decode(input), out = decode(mp3);
    const size_t frames = in.size() / c.channels;
    // The same length, give or take LAME's padding (one frame of 1152 samples), and the same
    // channel count (a mono input decoded as stereo would be twice as long).
    ASSERT_NEAR((double)out.size() / c.channels, (double)frames, 1152.0);
    for (int ch = 0; ch < c.channels; ++ch) {
      SCOPED_TRACE(ch);
      // The lag within the first 3000 samples that lines the output up with the input best.
      double best = -1, inEnergy = 0, outEnergy = 0;
      size_t bestLag = 0;
      const size_t span = frames - 4000;
      for (size_t lag = 0; lag < 3000; ++lag) {
        double dot = 0, a = 0, b = 0;
        for (size_t i = 1000; i < span; i += 3) {
          double x = in[i * c.channels + ch], y = out[(i + lag) * c.channels + ch];
          dot += x * y;
          a += x * x;
          b += y * y;
        }
        double correlation = dot / sqrt(a * b);
        if (correlation > best) best = correlation, bestLag = lag, inEnergy = a, outEnergy = b;
      }
      EXPECT_GT(best, 0.99) << "at lag " << bestLag;
      EXPECT_NEAR(10 * log10(outEnergy / inEnergy), 0.0, 0.5);
    }
  }
}

TEST_F(Files, OutputBitsDitherAndDownmix) {
  std::string rendered = folder + "/out.wav";
  // 24-bit input gives 24-bit output by default, 16 with --bits 16.
  ASSERT_EQ(runPlivox({"render", base, rendered, "--no-dsp"}).exitCode, 0);
  EXPECT_EQ(readFile(rendered)[34], 24);
  // Dither: reproducible, and within one step of the plain rounding.
  std::string plain = folder + "/plain.wav", first = folder + "/d1.wav", second = folder + "/d2.wav";
  ASSERT_EQ(runPlivox({"render", base, plain, "--no-dsp", "--bits", "16"}).exitCode, 0);
  ASSERT_EQ(runPlivox({"render", base, first, "--no-dsp", "--bits", "16", "--dither"}).exitCode, 0);
  ASSERT_EQ(runPlivox({"render", base, second, "--no-dsp", "--bits", "16", "--dither"}).exitCode, 0);
  std::vector<uint8_t> a = wavDataOf(plain), b = wavDataOf(first);
  EXPECT_EQ(readFile(first), readFile(second));
  ASSERT_EQ(a.size(), b.size());
  long changed = 0;
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    int x = (int16_t)(a[i] | a[i + 1] << 8), y = (int16_t)(b[i] | b[i + 1] << 8);
    ASSERT_LE(abs(x - y), 1) << "at byte " << i;
    changed += x != y;
  }
  EXPECT_GT(changed, 0) << "no dither applied";

  // 5.1 to stereo: L + 0.707 C + 0.707 Ls, LFE left out; sox's remix as the reference.
  std::string surround = folder + "/surround.wav", mixed = folder + "/mixed.wav";
  ASSERT_TRUE(shell("sox -D -M '" + base + "' '" + base + "' '" + base + "' -b 16 '" + surround + "'"));
  ASSERT_TRUE(shell("sox -D '" + surround + "' -t wavpcm -b 16 '" + folder +
                    "/expected.wav' remix 1v1,3v0.7071068,5v0.7071068 2v1,3v0.7071068,6v0.7071068"));
  ASSERT_EQ(runPlivox({"render", surround, mixed, "--no-dsp"}).exitCode, 0);
  std::vector<uint8_t> got = wavDataOf(mixed), want = wavDataOf(folder + "/expected.wav");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i + 1 < got.size(); i += 2)
    ASSERT_LE(abs((int16_t)(got[i] | got[i + 1] << 8) - (int16_t)(want[i] | want[i + 1] << 8)), 1)
        << "at byte " << i;
  HostRun refused = runPlivox({"render", surround, mixed, "--no-downmix"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.errorText.find("has 6 channels"), std::string::npos) << refused.errorText;
  // stats measures what plivox plays, and says so.
  HostRun stats = runPlivox({"stats", surround});
  EXPECT_NE(stats.outputText.find(" of the stereo downmix of 6 channels\n"), std::string::npos)
      << stats.outputText;

  // 8 bits reach the leveller as 16 (it passes 8-bit blocks untouched), and stay 8 without it.
  std::string eight = folder + "/eight.wav", widened = folder + "/widened.wav",
              levelled = folder + "/levelled.wav";
  ASSERT_TRUE(shell("sox -D '" + base + "' -b 8 -e unsigned '" + eight + "'"));
  ASSERT_EQ(runPlivox({"render", eight, widened, "--no-dsp"}).exitCode, 0);
  std::string dspFolder = folder + "/dsp";
  std::filesystem::create_directories(dspFolder);
  HostRun level = runPlivox({"render", eight, levelled, "--dsp", privateCopy(BANDRIDE_LIB, dspFolder)});
  ASSERT_EQ(level.exitCode, 0) << level.errorText;
  EXPECT_EQ(readFile(levelled)[34], 16);
  EXPECT_EQ(wavDataOf(levelled).size(), wavDataOf(widened).size());
  EXPECT_NE(firstDifference(wavDataOf(levelled), wavDataOf(widened)), -1) << "not levelled";
}

TEST_F(Files, OutputsByExtensionPipeLinkAndFifo) {
  std::string input = folder + "/in.wav";
  ASSERT_TRUE(shell("sox -D '" + base + "' -b 16 '" + input + "'"));
  const std::vector<uint8_t> pcm = wavDataOf(input);
  // Lossless formats come back as the same samples.
  for (const char* extension : {"flac", "aiff", "w64", "caf", "wav"}) {
    SCOPED_TRACE(extension);
    std::string out = folder + "/out." + extension, back = folder + "/back.wav";
    HostRun run = runPlivox({"render", input, out, "--no-dsp"});
    ASSERT_EQ(run.exitCode, 0) << run.errorText;
    ASSERT_TRUE(shell("sox '" + out + "' -t wavpcm '" + back + "'"));
    EXPECT_EQ(firstDifference(wavDataOf(back), pcm), -1);
  }
  // Standard input and output, through pipes: streamed WAV with the same samples.
  std::string piped = folder + "/piped.wav";
  HostRun run = runPlivox({"render", "-", "-", "--no-dsp"}, {}, input);
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  writeText(piped, run.outputText);
  EXPECT_EQ(firstDifference(wavDataOf(piped), pcm), -1);
  // A link is written through: it stays a link, its target holds the output.
  std::string target = folder + "/target.wav", link = folder + "/link.wav";
  std::filesystem::create_symlink("target.wav", link);
  ASSERT_EQ(runPlivox({"render", input, link, "--no-dsp"}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(firstDifference(wavDataOf(target), pcm), -1);
  // A FIFO is written in place, never replaced by a file.
  std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received = folder + "/received.wav";
  std::thread drain([&] { shell("cat '" + fifo + "' > '" + received + "'"); });
  HostRun toFifo = runPlivox({"render", input, fifo, "--no-dsp"});
  drain.join();
  EXPECT_EQ(toFifo.exitCode, 0) << toFifo.errorText;
  struct stat status;
  ASSERT_EQ(stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(firstDifference(wavDataOf(received), pcm), -1);
}

TEST_F(Files, FailuresGiveOneLineTheirCodeAndLeaveNoOutput) {
  std::string input = folder + "/in.wav", out = folder + "/out.wav", cap = folder + "/cap.wav";
  ASSERT_TRUE(shell("sox '" + base + "' -b 16 '" + input + "'"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int exitCode;
    std::string message;
  } const cases[] = {
      {"unknown output extension", {"render", input, folder + "/out.xyz"}, {}, 1,
       "unknown output format '.xyz'"},
      {"format that cannot hold the stream", {"render", input, folder + "/out.opus"}, {}, 1,
       "out.opus: Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz"},
      {"output is a folder", {"render", input, folder}, {}, 1, "it is a folder"},
      {"a plug-in that is not a library", {"render", input, out, "--dsp", input}, {}, 1,
       "cannot load plug-in " + input + ": not a library"},
      {"full device", {"render", input, "/dev/full", "--no-dsp"}, {}, 1,
       "cannot write /dev/full: no space left on device"},
      {"capture into a missing folder", {"play", input, "--capture", folder + "/no/cap.wav"}, {},
       1, "cannot write " + folder + "/no/cap.wav: the folder"},
      {"capture into a folder", {"play", input, "--capture", folder}, {}, 1, "it is a folder"},
      {"no sound device", {"play", input, "--no-dsp", "-q"}, {"PLIVOX_WAVE_DEVICES=0"}, 1,
       "no sound device"},
      // The stand-in's speakers with no ALSA device behind them: nothing would be heard.
      {"speakers without sound", {"play", input, "--no-dsp", "-q"},
       {"ALSA_CONFIG_PATH=/nonexistent"}, 1, "no sound device"},
      {"bad --bits", {"render", input, out, "--bits", "20"}, {}, 2, "one of 16|24"},
      {"-j without -o", {"render", input, out, "-j", "2"}, {}, 2, "-o DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectOneLineFailure(runPlivox(c.arguments, c.environment), c.exitCode, c.message);
    for (const std::string& path : {out, cap, folder + "/out.xyz", folder + "/out.opus"})
      EXPECT_FALSE(fileExists(path) || tempFileBeside(path)) << path;
  }
}

TEST_F(Files, AFullDiskFailsCaptureAndRender) {
  std::string input = folder + "/in.wav", out = folder + "/out.flac", cap = folder + "/cap.wav";
  ASSERT_TRUE(shell("sox -D '" + base + "' -b 16 '" + input + "'"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
  } const cases[] = {
      {"play --capture", {"play", input, "--no-dsp", "-q", "--capture", cap}, cap},
      {"render", {"render", input, out, "--no-dsp"}, out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file size limit of 16 kB stands for the full disk: writes past it fail with EFBIG.
    pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {16384, 16384};
      setrlimit(RLIMIT_FSIZE, &limit);
      int err = open((folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      execPlivox(c.arguments);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::vector<std::string> lines = readLines(folder + "/err.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "plivox: cannot write " + c.output + ": file too large");
    EXPECT_FALSE(fileExists(c.output));
    EXPECT_FALSE(tempFileBeside(c.output));
  }
}

// A write that fails in mid-stream ends the render at once, even while its input pipe is still
// open and delivers nothing more: the reader waiting on it is not waited for.
TEST_F(Files, AFailedWriteEndsARenderWhoseInputPipeStillWaits) {
  std::string input = folder + "/long.wav", pipe = folder + "/stalled", done = folder + "/done";
  std::string out = folder + "/out.wav", err = folder + "/err.txt";
  ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 '" + input + "' synth 30 sine 440"));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> fed{false};
  std::thread feed([&] {
    // A little more than the writer's buffer of a megabyte: a write fails in mid-stream while
    // the reader waits in the pipe for the rest. The pipe stays open until the test is done (or
    // 30 s, so that a fault fails, not hangs).
    shell("(head -c 1500000 '" + input + "'; for i in $(seq 300); do [ -e '" + done +
          "' ] && break; sleep 0.1; done) > '" + pipe + "'");
    fed = true;
  });
  // Files of at most 8 KiB: the first time the writer's buffer goes out, it is refused.
  const bool exitedNonZero = !shell("{ trap '' XFSZ; ulimit -f 16; exec '" PLIVOX_EXE "' render '" +
                                    pipe + "' '" + out + "' --no-dsp -q 2>'" + err + "'; }");
  EXPECT_FALSE(fed.load());  // the pipe was still open when plivox gave up
  ASSERT_TRUE(shell("touch '" + done + "'"));
  feed.join();
  EXPECT_TRUE(exitedNonZero);
  EXPECT_EQ(readLines(err), std::vector<std::string>{"plivox: cannot write " + out + ": file too large"});
  EXPECT_FALSE(fileExists(out));
  EXPECT_FALSE(tempFileBeside(out));
}

TEST_F(Files, TermAndHangupStopRenderAndPlayAsCtrlCDoes) {
  std::string input = folder + "/long.wav";
  ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 '" + input + "' synth 4 sine 440"));
  struct Case {
    const char* name;
    int signalNumber;
    int exitCode;
    const char* line;
  } const cases[] = {
      {"SIGTERM", SIGTERM, 143, "plivox: terminated"},
      {"SIGHUP", SIGHUP, 129, "plivox: hung up"},
      {"SIGINT", SIGINT, 130, "plivox: interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // play: the capture grows while the device plays in real time.
    std::string cap = folder + "/cap.wav", err = folder + "/err.txt";
    int code = stopMidway({"play", input, "--no-dsp", "--capture", cap}, cap,
                          c.signalNumber, err);
    EXPECT_EQ(code, c.exitCode);
    std::vector<std::string> lines = readLines(err);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_FALSE(fileExists(cap));
    EXPECT_FALSE(tempFileBeside(cap));
  }
  // render from a pipe that keeps delivering slowly: stopped midway, nothing left.
  std::string out = folder + "/out.wav", err = folder + "/err.txt";
  std::string slowPipe = folder + "/slow";
  ASSERT_EQ(mkfifo(slowPipe.c_str(), 0600), 0);
  std::thread feed([&] { shell("(head -c 100000 '" + input + "'; sleep 2) > '" + slowPipe + "'"); });
  int code = stopMidway({"render", slowPipe, out, "--no-dsp"}, out, SIGTERM, err);
  feed.join();
  EXPECT_EQ(code, 143);
  EXPECT_EQ(readLines(err), std::vector<std::string>{"plivox: terminated; no output written"});
  EXPECT_FALSE(fileExists(out));
  EXPECT_FALSE(tempFileBeside(out));
}

TEST_F(Files, CaptureAppliesTheDeviceVolumeAndBalance) {
  std::string input = folder + "/in.wav", cap = folder + "/cap.wav";
  ASSERT_TRUE(shell("sox '" + base + "' -b 16 '" + input + "' trim 0 0.3"));
  HostRun run = runPlivox({"play", input, "--no-dsp", "-q", "--volume", "64", "--pan", "-127",
                           "--capture", cap});
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  // The player's volume 64 of 255 is the device level 64 x 257 of 65535 on the left; balance
  // -127 silences the right. The mixer scales each sample toward zero.
  const long level = 64 * 257;
  std::vector<uint8_t> pcm = wavDataOf(input), heard = wavDataOf(cap);
  ASSERT_EQ(heard.size(), pcm.size());
  for (size_t i = 0; i + 3 < pcm.size(); i += 4) {
    int left = (int16_t)(pcm[i] | pcm[i + 1] << 8);
    int heardLeft = (int16_t)(heard[i] | heard[i + 1] << 8);
    int heardRight = (int16_t)(heard[i + 2] | heard[i + 3] << 8);
    ASSERT_EQ(heardLeft, (int)(left * level / 65535)) << "frame " << i / 4;
    ASSERT_EQ(heardRight, 0) << "frame " << i / 4;
  }
}

TEST_F(Files, BatchRendersEachFileIntoTheFolder) {
  std::string outFolder = folder + "/levelled";
  std::filesystem::create_directories(outFolder);
  std::vector<std::string> arguments = {"render"};
  for (const char* name : {"a.wav", "b.flac", "c.wav"}) {
    std::string input = folder + "/" + name;
    ASSERT_TRUE(shell("sox -D '" + base + "' -b 16 '" + input + "'"));
    arguments.push_back(input);
  }
  arguments.insert(arguments.end(), {"-o", outFolder, "-j", "2", "--no-dsp"});
  HostRun run = runPlivox(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  for (const char* name : {"a.wav", "b.flac", "c.wav"}) {
    SCOPED_TRACE(name);
    std::string back = folder + "/back.wav";
    ASSERT_TRUE(shell("sox '" + outFolder + "/" + name + "' -t wavpcm '" + back + "'"));
    EXPECT_EQ(firstDifference(wavDataOf(back), wavDataOf(folder + "/a.wav")), -1);
  }
  // One bad input fails the batch, the others are still written.
  std::filesystem::remove_all(outFolder);
  std::filesystem::create_directories(outFolder);
  HostRun partly = runPlivox({"render", folder + "/a.wav", folder + "/missing.wav", "-o", outFolder,
                              "--no-dsp"});
  EXPECT_EQ(partly.exitCode, 1);
  EXPECT_NE(partly.errorText.find("cannot open " + folder + "/missing.wav"), std::string::npos)
      << partly.errorText;
  EXPECT_NE(partly.errorText.find("1 of 2 files failed"), std::string::npos) << partly.errorText;
  EXPECT_TRUE(fileExists(outFolder + "/a.wav"));

  // A format that plivox reads but does not write becomes WAV; --format (here joined to its
  // value) chooses another for every output.
  ASSERT_TRUE(shell("sox '" + folder + "/a.wav' -t aifc '" + folder + "/d.aifc'"));
  HostRun defaulted = runPlivox({"render", folder + "/d.aifc", "-o", outFolder, "--no-dsp", "-q"});
  EXPECT_EQ(defaulted.exitCode, 0) << defaulted.errorText;
  EXPECT_EQ(firstDifference(wavDataOf(outFolder + "/d.wav"), wavDataOf(folder + "/a.wav")), -1);
  HostRun chosen = runPlivox({"render", folder + "/d.aifc", folder + "/a.wav", "-o", outFolder,
                              "--format=flac", "--no-dsp", "-q"});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.errorText;
  EXPECT_TRUE(fileExists(outFolder + "/d.flac") && fileExists(outFolder + "/a.flac"));
}

// WAV files past 4 GiB of audio, sparse (they take no disk), in 16-bit PCM, float and double
// (extensible): one whose data size wrapped at 4 GiB and one with a stream's unknown sizes are
// read to their end; AIFF and AU, whose sizes are 32 bits wide, refuse them before writing
// anything.
TEST_F(Files, WavPast4GiBIsReadToItsEndOrRefusedByAFormatThatCannotHoldIt) {
  const int64_t frames = (1ll << 30) + 44100;  // 4 GiB of 16-bit stereo and a second more
  const std::string big = folder + "/big.wav";
  WavLayout float32, double64;
  float32.bits = 32;
  float32.formatTag = 3;
  double64.bits = 64;
  double64.formatTag = 3;
  double64.extensible = true;
  struct Case {
    const char* name;
    WavLayout layout;
  } const cases[] = {{"16-bit", WavLayout{}}, {"float", float32}, {"double", double64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t sampleBytes = c.layout.bits / 8, dataBytes = frames * 2 * sampleBytes;
    for (const bool wrapped : {true, false}) {
      SCOPED_TRACE(wrapped ? "data size wrapped" : "sizes unknown");
      std::vector<uint8_t> header = wavFileBytes(c.layout, {});
      const uint32_t riff = wrapped ? (uint32_t)(header.size() - 8 + dataBytes) : 0xFFFFFFFFu;
      const uint32_t data = wrapped ? (uint32_t)dataBytes : 0xFFFFFFFFu;
      memcpy(header.data() + 4, &riff, 4);
      memcpy(header.data() + header.size() - 4, &data, 4);
      writeFile(big, header);
      // Its last second, past 4 GiB, holds a square wave at half scale; the rest is silence.
      std::vector<uint8_t> square(44100 * 2 * (size_t)sampleBytes);
      for (size_t i = 0; i < 44100 * 2; ++i) {
        const bool high = (i / 200) % 2;
        const int16_t pcm = high ? 16384 : -16384;
        const float single = high ? 0.5f : -0.5f;
        const double wide = single;
        memcpy(square.data() + i * sampleBytes,
               sampleBytes == 2 ? (const void*)&pcm : sampleBytes == 4 ? (const void*)&single : &wide,
               (size_t)sampleBytes);
      }
      int fd = open(big.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, square.data(), square.size(), (off_t)(header.size() + dataBytes - square.size())),
                (ssize_t)square.size());
      close(fd);
      HostRun stats = runPlivox({"stats", big, "--from", "24347963", "--json"});
      EXPECT_EQ(stats.exitCode, 0) << stats.errorText;
      EXPECT_EQ(stats.errorText, "");
      EXPECT_NE(stats.outputText.find("\"peak_dbfs\": -6.02, \"from_ms\": 24347962, \"to_ms\": 24348887"),
                std::string::npos) << stats.outputText;
      for (const char* format : {"aiff", "au"}) {
        const std::string out = folder + "/out." + format;
        HostRun render = runPlivox({"render", big, out, "--no-dsp", "-q"});
        EXPECT_EQ(render.exitCode, 1);
        EXPECT_EQ(render.errorText, "plivox: " + out + ": more than the 4 GiB of audio that " +
                                        (format[1] == 'i' ? "AIFF" : "AU") +
                                        " holds; write .wav (RF64 past 4 GiB), .w64, .caf or .flac\n");
        EXPECT_FALSE(fileExists(out) || tempFileBeside(out)) << out;
      }
    }
  }
  std::filesystem::remove(big);
}

TEST_F(Files, VersionAndHelpOfEachCommand) {
  HostRun version = runPlivox({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.outputText.rfind("plivox ", 0), 0u) << version.outputText;
  for (const char* command : {"play", "render", "stats", "config", "about"}) {
    SCOPED_TRACE(command);
    HostRun help = runPlivox({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.outputText.rfind(std::string("usage: plivox ") + command, 0), 0u) << help.outputText;
  }
  EXPECT_NE(runPlivox({"render", "--help"}).outputText.find("--bits 16|24"), std::string::npos);
  EXPECT_NE(runPlivox({"render", "--help"}).outputText.find("(default 1)"), std::string::npos);
  // A usage error points to the help of its command.
  HostRun bad = runPlivox({"stats", "x.wav", "--from=soon"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.errorText, "plivox: bad value 'soon' for --from (an integer 0..2147483647) "
                           "(plivox stats --help for usage)\n");
}

TEST_F(Files, ProgressFitsTheTerminalAndQuietShowsNone) {
  std::string input = folder + "/in.wav", out = folder + "/out.wav", seen = folder + "/seen.txt";
  ASSERT_TRUE(shell("sox -n -r 44100 -c 2 -b 16 '" + input + "' synth 3 sine 440"));
  // script(1) gives plivox a terminal of 20 columns, narrower than the line; what it shows
  // lands in `seen`.
  auto onTerminal = [&](const std::string& extra) {
    remove(seen.c_str());
    std::string command = "stty cols 20; '" + std::string(PLIVOX_EXE) + "' render '" + input +
                          "' '" + out + "' --no-dsp --block-frames 64 " + extra;
    if (!shell("script -qec \"" + command + "\" /dev/null > '" + seen + "'")) return std::string("(script failed)");
    return readText(seen);
  };
  if (!shell("command -v script")) GTEST_SKIP() << "script(1) is not installed";
  std::string shown = onTerminal("");
  EXPECT_NE(shown.find("rendered"), std::string::npos) << shown;
  size_t start = 0;
  while (start < shown.size()) {
    size_t end = shown.find_first_of("\r\n", start);
    if (end == std::string::npos) end = shown.size();
    EXPECT_LE(end - start, 19u) << "a progress line wider than the terminal: " << shown.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(onTerminal("-q"), "");
}
