// The host tests' fixture and shared checks. Test thread only.
#include "host_test.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

// Prepares the files a host test works on and measures what plivox leaves behind. The fixture's
// methods build below its folder member, so SetUp must have filled that first; the free functions
// decode audio, check error text, and call sox and ffmpeg through the shell helpers of the runner.
const char* const levellerSection = "Marrowvane";
const char* const oldLevellerState = "[Marrowvane]\r\nGainA1=300000\r\nGainA2=300000\r\nGainA3=300000\r\n";

std::string HostTest::pluginCopy(const std::string& library, const std::string& name, const std::string& ini) {
  const std::string place = folder + "/" + name;
  std::filesystem::create_directories(place);
  if (!ini.empty()) writeText(place + "/plugin.ini", ini);
  return privateCopy(library, place);
}

std::string HostTest::caseFolder(int index) {
  const std::string where = folder + "/case" + std::to_string(index);
  std::filesystem::create_directories(where + "/tmp");
  writeFile(where + "/in.wav", musicWav(0.5, 0.25));
  writeText(where + "/st.ini", oldLevellerState);
  return where;
}

Decoded decodeFile(const std::string& path) {
  Decoded decoded;
  AudioSource source;
  std::string error;
  if (!openAudioSource(path.c_str(), &source, &error)) {
    ADD_FAILURE() << error;
    return decoded;
  }
  decoded.format = source.format;
  // Room for 4096 frames: with 4 bytes to a frame, 16384 bytes.
  std::vector<uint8_t> block(4096 * (size_t)frameBytes(source.format));
  int32_t got;
  // The count is in frames and the last block may be short, so only that part is kept: 100 frames
  // of 4 bytes add 400 bytes.
  while ((got = readFrames(&source, block.data(), 4096, &error)) > 0)
    decoded.bytes.insert(decoded.bytes.end(), block.begin(), block.begin() + got * frameBytes(source.format));
  closeAudioSource(&source);
  return decoded;
}

long lineCount(const std::string& text) {
  long n = 0;
  // Counts line ends, so text without a final newline has its last line left out: "a" gives 0.
  for (char c : text) n += c == '\n';
  return n;
}

void expectOneLineFailure(const HostRun& run, int exitCode, const std::string& message) {
  EXPECT_EQ(run.exitCode, exitCode) << run.errorText;
  EXPECT_EQ(lineCount(run.errorText), 1) << run.errorText;
  EXPECT_NE(run.errorText.find(message), std::string::npos) << run.errorText;
}

std::string soxSine(const std::string& path, double seconds, double peakDbfs, int channels, double hz,
                    const char* phase) {
  // The gain step normalises the peak to peakDbfs, whatever level synth produced.
  const std::string command = "sox -n -r 48000 -c " + std::to_string(channels) + " -b 16 " + shellQuoted(path) +
                              " synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " " +
                              phase + " gain -n " + std::to_string(peakDbfs);
  EXPECT_TRUE(shell(command)) << command;
  return path;
}

bool ffmpegMeter(const std::string& path, const std::string& logPath, double* lufs, double* dbtp) {
  // The null output discards the audio; the meter's summary goes to standard error, hence the
  // redirection into the log.
  if (system(("ffmpeg -nostdin -hide_banner -nostats -i " + shellQuoted(path) +
              " -af ebur128=peak=true -f null - 2>" + shellQuoted(logPath)).c_str()) != 0)
    return false;
  // Without lufs the loudness counts as found from the start, so sscanf is never handed the null
  // pointer.
  bool lufsFound = !lufs, peakFound = false;
  for (const std::string& line : readLines(logPath)) {
    lufsFound = lufsFound || sscanf(line.c_str(), " I: %lf LUFS", lufs) == 1;
    // Here sscanf comes first and runs on each line, so the last peak wins, whereas the loudness
    // keeps its first match.
    peakFound = sscanf(line.c_str(), " Peak: %lf dBFS", dbtp) == 1 || peakFound;
  }
  return lufsFound && peakFound;
}
