// The recorder device: the WAV file it writes (header, sizes, data of the completed blocks
// only), at real time and at once, how WAVE_MAPPER picks it, and its refusals.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "wave_fixture.h"

namespace {

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

DWORD dword(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (DWORD)b[at + 3] << 24;
}

WORD word(const std::vector<unsigned char>& b, size_t at) { return (WORD)(b[at] | b[at + 1] << 8); }

class Recorder : public WaveHooks {
 protected:
  void SetUp() override {
    WaveHooks::SetUp();
    char name[] = "/tmp/winsim-capture-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    winsimWaveSetCaptureFile(path.c_str());
  }
  void TearDown() override {
    WaveHooks::TearDown();
    unlink(path.c_str());
  }
  void closeDevice() {
    for (auto& block : blocks) waveOutUnprepareHeader(device, &block->header, sizeof(WAVEHDR));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
    device = nullptr;
  }
  // The file must be the 44-byte PCM header of `format` followed by exactly `data`.
  void expectWav(const WAVEFORMATEX& format, const std::vector<char>& data) {
    const std::vector<unsigned char> file = readFile(path);
    ASSERT_EQ(44 + data.size(), file.size());
    EXPECT_EQ("RIFF", std::string(file.begin(), file.begin() + 4));
    EXPECT_EQ(36 + data.size(), dword(file, 4));
    EXPECT_EQ("WAVEfmt ", std::string(file.begin() + 8, file.begin() + 16));
    EXPECT_EQ(16u, dword(file, 16));
    EXPECT_EQ(WAVE_FORMAT_PCM, word(file, 20));
    EXPECT_EQ(format.nChannels, word(file, 22));
    EXPECT_EQ(format.nSamplesPerSec, dword(file, 24));
    EXPECT_EQ(format.nAvgBytesPerSec, dword(file, 28));
    EXPECT_EQ(format.nBlockAlign, word(file, 32));
    EXPECT_EQ(format.wBitsPerSample, word(file, 34));
    EXPECT_EQ("data", std::string(file.begin() + 36, file.begin() + 40));
    EXPECT_EQ(data.size(), dword(file, 40));
    for (size_t i = 0; i < data.size(); ++i)
      ASSERT_EQ((unsigned char)data[i], file[44 + i]) << "first difference at data byte " << i;
  }
  std::string path;
};

TEST_F(Recorder, RecordsTheCompletedBlocksButNotThoseThatResetCutOff) {
  const WAVEFORMATEX format = pcmFormat(1, 8, 8000);
  open(WAVE_MAPPER, format);  // a capture file is named: the mapper is the recorder
  Block& a = written(800);
  Block& b = written(3);  // a short last block is kept whole
  written(400);
  ASSERT_EQ(2, winsimWaveComplete(2));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(device));
  closeDevice();

  std::vector<char> expected = a.data;
  expected.insert(expected.end(), b.data.begin(), b.data.end());
  expectWav(format, expected);
}

TEST_F(Recorder, RecordsInRealTimeAt24Bits) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_REAL_TIME);
  const WAVEFORMATEX format = pcmFormat(2, 24, 48000);
  open(1, format);
  // Three blocks of 10 ms each: the test takes a few tens of milliseconds.
  Block& a = written(2880);
  Block& b = written(2880);
  Block& c = written(2880);
  ASSERT_TRUE(deliveries.waitDone(3));
  closeDevice();
  std::vector<char> expected = a.data;
  expected.insert(expected.end(), b.data.begin(), b.data.end());
  expected.insert(expected.end(), c.data.begin(), c.data.end());
  expectWav(format, expected);
}

TEST_F(Recorder, TakesOneStreamAtATimeAndTheMapperFallsBackToTheSpeakers) {
  const WAVEFORMATEX format = pcmFormat(2, 16, 44100);
  open(1, format);
  HWAVEOUT second = nullptr;
  EXPECT_EQ((MMRESULT)MMSYSERR_ALLOCATED, waveOutOpen(&second, 1, &format, 0, 0, 0));
  EXPECT_EQ((MMRESULT)MMSYSERR_ALLOCATED, waveOutOpen(&second, WAVE_MAPPER, &format, 0, 0, 0));
  // The speakers take several streams at once, as a mixing driver does.
  HWAVEOUT speakers[2];
  for (HWAVEOUT& s : speakers) ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&s, 0, &format, 0, 0, 0));
  for (HWAVEOUT s : speakers) EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(s));
  closeDevice();

  winsimWaveSetCaptureFile(nullptr);
  unsetenv("PLIVOX_CAPTURE");
  open(WAVE_MAPPER, format);  // no capture file: the mapper is the speakers
  written(64);
  ASSERT_EQ(1, winsimWaveComplete(1));
  closeDevice();
  expectWav(format, {});  // the recorder's file from its own open stays as it was closed
}

TEST_F(Recorder, TheEnvironmentNamesTheFileAndAnUncreatableFileFailsTheOpen) {
  winsimWaveSetCaptureFile(nullptr);
  setenv("PLIVOX_CAPTURE", path.c_str(), 1);
  const WAVEFORMATEX format = pcmFormat(2, 16, 22050);
  open(WAVE_MAPPER, format);
  Block& a = written(40);
  ASSERT_EQ(1, winsimWaveComplete(1));
  closeDevice();
  unsetenv("PLIVOX_CAPTURE");
  expectWav(format, a.data);

  winsimWaveSetCaptureFile("/nonexistent-folder/capture.wav");
  HWAVEOUT none = nullptr;
  EXPECT_EQ((MMRESULT)MMSYSERR_ERROR, waveOutOpen(&none, 1, &format, 0, 0, 0));
  EXPECT_EQ(nullptr, none);
}

}  // namespace
