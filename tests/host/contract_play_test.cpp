// The calling contracts kept by `plivox play`, judged from the call log of the contract test
// plug-ins: a play with a seek, volume and balance, and a play stopped by Ctrl-C. The
// plug-ins themselves log violations of the limits they can see (room, 8192 bytes, handles,
// open/close pairing); this test checks those and the order across both plug-ins.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include "host_test.h"

namespace {

struct Call {
  std::string name;
  std::vector<long> args;
};

std::vector<Call> parseLog(const std::vector<std::string>& lines) {
  std::vector<Call> calls;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    Call call;
    in >> call.name;
    long value;
    while (in >> value) call.args.push_back(value);
    calls.push_back(call);
  }
  return calls;
}

long indexOf(const std::vector<Call>& calls, const std::string& name, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i)
    if (calls[i].name == name) return (long)i;
  return -1;
}

long count(const std::vector<Call>& calls, const std::string& name) {
  long n = 0;
  for (const Call& call : calls) n += call.name == name;
  return n;
}

// What every play must show, however it ended: no violation; init before open; each write
// right after a canWrite, within its room and 8192 bytes, whole frames, and only of bytes
// that processSamples has already had; isPlaying returning 0 before the one close; both quits
// after the close. Returns the bytes written.
long checkCommonContract(const std::vector<Call>& calls, long frameBytes) {
  for (const Call& call : calls) EXPECT_NE(call.name, "VIOLATION") << "a plug-in saw a breach";
  long open = indexOf(calls, "out.open");
  EXPECT_GE(open, 0);
  EXPECT_LT(indexOf(calls, "out.init"), open);
  EXPECT_LT(indexOf(calls, "dsp.init"), open);
  long processed = 0, written = 0, lastWrite = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.name == "dsp.process") processed += call.args.at(0) * frameBytes;
    if (call.name != "out.write") continue;
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_GT((long)i, open);
    if (i == 0 || calls[i - 1].name != "out.canWrite") {
      ADD_FAILURE() << "a write without a canWrite right before it";
      continue;
    }
    long bytes = call.args.at(0);
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, calls[i - 1].args.at(0));
    EXPECT_LE(bytes, 8192);
    EXPECT_EQ(bytes % frameBytes, 0);
    written += bytes;
    EXPECT_LE(written, processed) << "bytes written before the DSP had them";
    lastWrite = (long)i;
  }
  EXPECT_EQ(count(calls, "out.close"), 1);
  long close = indexOf(calls, "out.close");
  EXPECT_GT(close, lastWrite);
  EXPECT_EQ(calls.at((size_t)close - 1).name, "out.isPlaying");
  EXPECT_EQ(calls.at((size_t)close - 1).args.at(0), 0);
  EXPECT_GT(indexOf(calls, "dsp.quit"), close);
  EXPECT_GT(indexOf(calls, "out.quit"), close);
  EXPECT_EQ(count(calls, "out.open"), 1);
  return written;
}

class ContractPlay : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    input = folder + "/in.wav";
    log = folder + "/calls.log";
    pcm = folder + "/written.pcm";
    writeFile(input, musicWav(1.0, 0.25, &samples));
  }
  std::vector<std::string> environment() const {
    return {"PLIVOX_CONTRACT_LOG=" + log, "PLIVOX_CONTRACT_PCM=" + pcm};
  }
  std::string input, log, pcm;
  std::vector<int16_t> samples;
};

}  // namespace

TEST_F(ContractPlay, SeekVolumeBalanceAndBlocksFollowTheContract) {
  HostRun run = runPlivox({"play", input, "--output", CONTRACT_OUT_LIB, "--dsp", CONTRACT_DSP_LIB,
                           "--seek", "250", "--volume", "200", "--pan", "-20", "--block-frames",
                           "1000"},
                          environment());
  ASSERT_EQ(run.exitCode, 0) << run.errorText;
  std::vector<Call> calls = parseLog(readLines(log));
  long written = checkCommonContract(calls, 4);

  long open = indexOf(calls, "out.open");
  EXPECT_EQ(calls.at((size_t)open).args, (std::vector<long>{44100, 2, 16}));
  long volume = indexOf(calls, "out.setVolume"), pan = indexOf(calls, "out.setPan");
  ASSERT_GE(volume, 0);
  ASSERT_GE(pan, 0);
  EXPECT_EQ(calls[(size_t)volume].args.at(0), 200);
  EXPECT_EQ(calls[(size_t)pan].args.at(0), -20);
  // The seek: a flush to 250 ms after open and before the first write.
  long flush = indexOf(calls, "out.flush");
  ASSERT_GT(flush, open);
  EXPECT_EQ(calls[(size_t)flush].args.at(0), 250);
  EXPECT_LT(flush, indexOf(calls, "out.write"));

  // Blocks of 1000 frames from the seek point (frame 11025), the last one shorter, each with
  // its format.
  const long remaining = 44100 - 11025;
  long frames = 0, blocks = 0;
  for (const Call& call : calls) {
    if (call.name != "dsp.process") continue;
    ++blocks;
    EXPECT_EQ(call.args.at(1), 16);
    EXPECT_EQ(call.args.at(2), 2);
    frames += call.args.at(0);
    if (frames < remaining) {
      EXPECT_EQ(call.args.at(0), 1000);
    }
  }
  EXPECT_EQ(frames, remaining);
  EXPECT_EQ(blocks, (remaining + 999) / 1000);
  EXPECT_EQ(written, remaining * 4);
  EXPECT_EQ((long)readFile(pcm).size(), remaining * 4);
}

TEST_F(ContractPlay, CtrlCStopsCleanly) {
  std::vector<std::string> env = environment();
  env.push_back("PLIVOX_CONTRACT_STOP_AFTER=5");
  HostRun run = runPlivox({"play", input, "--output", CONTRACT_OUT_LIB, "--dsp", CONTRACT_DSP_LIB},
                          env);
  EXPECT_EQ(run.exitCode, 130) << run.errorText;
  std::vector<Call> calls = parseLog(readLines(log));
  checkCommonContract(calls, 4);
  EXPECT_EQ(count(calls, "out.write"), 5) << "no write after the stop";
  // Stopping drops what is buffered: a flush after the last write, then isPlaying until 0.
  long lastWrite = -1;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "out.write") lastWrite = (long)i;
  long flush = indexOf(calls, "out.flush", (size_t)lastWrite);
  EXPECT_GT(flush, lastWrite);
  EXPECT_LT(flush, indexOf(calls, "out.close"));
}

TEST_F(ContractPlay, RenderWritesWhatPlayHandsTheOutput) {
  // Blocks of 1000 frames as the DSP hands them back whole, and shortened to 600 frames each
  // (render's threads pack the kept frames of a batch together).
  for (long keep : {1000L, 600L}) {
    SCOPED_TRACE(keep);
    std::vector<std::string> env = environment();
    env.push_back("PLIVOX_CONTRACT_DSP_KEEP=" + std::to_string(keep));
    remove(pcm.c_str());
    HostRun play = runPlivox({"play", input, "--output", CONTRACT_OUT_LIB, "--dsp",
                              CONTRACT_DSP_LIB, "--block-frames", "1000"},
                             env);
    ASSERT_EQ(play.exitCode, 0) << play.errorText;
    std::string rendered = folder + "/out.wav";
    HostRun render = runPlivox({"render", input, rendered, "--dsp", CONTRACT_DSP_LIB,
                                "--block-frames", "1000"},
                               {"PLIVOX_CONTRACT_DSP_KEEP=" + std::to_string(keep)});
    ASSERT_EQ(render.exitCode, 0) << render.errorText;
    std::vector<uint8_t> handed = readFile(pcm), written = wavDataOf(rendered);
    long frames = (long)samples.size() / 2, kept = 0;
    for (long first = 0; first < frames; first += 1000) kept += std::min(keep, frames - first);
    EXPECT_EQ((long)handed.size(), kept * 4);
    EXPECT_EQ(firstDifference(handed, written), -1);
  }
}

TEST_F(ContractPlay, RefusedOpenEndsWithoutDeviceCalls) {
  std::vector<std::string> env = environment();
  env.push_back("PLIVOX_CONTRACT_REFUSE_OPEN=1");
  HostRun run = runPlivox({"play", input, "--output", CONTRACT_OUT_LIB, "--dsp", CONTRACT_DSP_LIB},
                          env);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errorText.find("could not open the device for 44100 Hz"), std::string::npos)
      << run.errorText;
  std::vector<Call> calls = parseLog(readLines(log));
  for (const Call& call : calls) EXPECT_NE(call.name, "VIOLATION");
  // After a failed open: no write, flush or close; both plug-ins still quit.
  for (const char* name : {"out.write", "out.flush", "out.close", "dsp.process"})
    EXPECT_EQ(count(calls, name), 0) << name;
  EXPECT_EQ(count(calls, "out.quit"), 1);
  EXPECT_EQ(count(calls, "dsp.quit"), 1);
}
