// Test fixtures: WAV files built byte by byte (plain, extensible, with odd chunks, truncated),
// signals with loud and quiet passages, and file helpers. Test thread only.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct WavLayout {
  int channels = 2;
  int sampleRate = 44100;
  int bits = 16;
  bool extensible = false;
  uint16_t formatTag = 1;          // 3 is IEEE float, refused
  bool oddChunkBeforeFormat = false;  // a 3-byte "LIST" chunk with its pad byte
  bool oddChunkBeforeData = false;
  int64_t truncateBy = 0;          // bytes cut from the end of the file
  bool unknownSizes = false;       // RIFF and data sizes 0xFFFFFFFF, as a stream's header says
  bool rf64 = false;               // RF64: the sizes in a ds64 chunk, the 32-bit ones 0xFFFFFFFF
};

std::vector<uint8_t> wavFileBytes(const WavLayout& layout, const std::vector<uint8_t>& data);
// The sample bytes of the data chunk of a plain 44-byte-header WAV file.
std::vector<uint8_t> wavDataOf(const std::string& path);

// 16-bit interleaved samples: `seconds` of a chord whose level alternates between quiet
// (about -40 dBFS) and loud (near full scale) every `passageSeconds`.
std::vector<int16_t> musicLike(int channels, int sampleRate, double seconds, double passageSeconds);
std::vector<uint8_t> asBytes(const std::vector<int16_t>& samples);
// A whole 16-bit stereo 44.1 kHz WAV file of musicLike(2, 44100, seconds, passageSeconds);
// its samples also into `samples` when given.
std::vector<uint8_t> musicWav(double seconds, double passageSeconds, std::vector<int16_t>* samples = nullptr);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);
void writeText(const std::string& path, const std::string& text);
// The file's bytes as text; empty when it cannot be read.
std::string readText(const std::string& path);
bool fileExists(const std::string& path);
// True when a temporary file of plivox's (".NAME.plivox-*") lies beside `path`.
bool tempFileBeside(const std::string& path);
// A fresh, empty folder for one test, removed with everything in it when the program ends.
std::string freshFolder(const std::string& name);

// The first index where two byte strings differ, or -1; for readable failure messages.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
