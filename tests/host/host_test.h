// The fixture of the host tests and the checks that several of them make. Each test derives
// its fixture from HostTest (or uses HostTest itself) and finds a fresh folder of its own in
// `folder`; a table of cases is a local `struct Case` whose first field is `name`, run in one
// range-for that opens with SCOPED_TRACE(c.name). Test thread only.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_source.h"
#include "host_runner.h"
#include "wav_fixture.h"

// The leveller's section in plugin.ini, and a state file as an earlier run left it.
extern const char* const levellerSection;
extern const char* const oldLevellerState;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // `library` copied into folder/NAME, with `ini` as its plugin.ini when given, so that the
  // state it keeps beside itself belongs to this copy alone; returns the copy's path.
  std::string pluginCopy(const std::string& library, const std::string& name, const std::string& ini = "");

  // folder/caseN for case `index` of a table: tmp/ (its TMPDIR), in.wav (half a second of
  // musicWav) and st.ini (oldLevellerState).
  std::string caseFolder(int index);

  std::string folder;
};

// A whole file decoded as plivox reads it: its format and PCM bytes (a test failure, and
// nothing, when it cannot be opened).
struct Decoded {
  PcmFormat format{};
  std::vector<uint8_t> bytes;
};
Decoded decodeFile(const std::string& path);

long lineCount(const std::string& text);

// A failure as the user meets it: `exitCode`, and one line on standard error holding `message`.
void expectOneLineFailure(const HostRun& run, int exitCode, const std::string& message);

// A sox sine of SECONDS at PEAK_DBFS into `path` (48 kHz, 16 bits, `channels`; `phase` as
// sox's sine takes it); returns `path`.
std::string soxSine(const std::string& path, double seconds, double peakDbfs, int channels = 2,
                    double hz = 1000, const char* phase = "");

// ffmpeg's EBU R128 meter on `path`, its log in `logPath`: the summary's integrated loudness
// ("I: ... LUFS", when `lufs` is given) and true peak ("Peak: ... dBFS"); false without
// ffmpeg or without them.
bool ffmpegMeter(const std::string& path, const std::string& logPath, double* lufs, double* dbtp);
