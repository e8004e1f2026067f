// Reads PCM from a RIFF/WAVE file: 8, 16 or 24 bits, mono or stereo, plain or
// WAVE_FORMAT_EXTENSIBLE, as stored (readWavSamples) or as the plug-ins take it (readWavFrames:
// 24-bit samples rounded to 16, see wav_reader.cpp), also RF64. A data chunk that claims more
// than the file holds (a cut file) is read up to the end of the file, with `warning` set; one
// with sizes 0xFFFFFFFF (streamed) or wrapped at 4 GiB, to the end without. Runs on one thread
// at a time; no lock.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>
#include "pcm_format.h"

struct WavReader {
  FILE* file = nullptr;
  int64_t dataOffset = 0;     // file offset of the first sample
  int64_t totalFrames = 0;
  int64_t framesRead = 0;     // position of the next frame to read
  int32_t fileBitsPerSample = 0;  // 8, 16 or 24 as stored
  int32_t fileFrameBytes = 0;
  PcmFormat format{};          // as handed on: 24 bits become 16
  std::string warning;         // set when the data chunk is cut short
};

// The file must already be known to start with "RIFF....WAVE" or "RF64....WAVE". false with a
// one-line reason.
bool openWav(const std::string& path, WavReader* reader, std::string* error);
// Up to maxFrames frames into `out` (format of reader->format); the count, 0 at the end, -1 on a
// read error (with *error set).
int32_t readWavFrames(WavReader* reader, void* out, int32_t maxFrames, std::string* error);
// Up to maxFrames frames as stored, each sample widened to a left-justified 32-bit value
// (maxFrames x channels values); the count, 0 at the end, -1 on a read error.
int32_t readWavSamples(WavReader* reader, int32_t* samples, int32_t maxFrames, std::string* error);
bool seekWav(WavReader* reader, int64_t frame, std::string* error);
void closeWav(WavReader* reader);
