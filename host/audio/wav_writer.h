// Writes PCM WAV (8, 16 or 24 bits) to an open FILE: a file, whose sizes are completed at the
// end, or a stream (standard output, a FIFO), whose header says 0xFFFFFFFF as streamed WAV
// does and which may grow to any length. A file of more audio than a WAV holds
// (maxDataBytes32) is RF64 (EBU Tech 3306: the sizes in a "ds64" chunk, 64 bits wide): from the
// start when the caller announces that length, else from the moment it outgrows WAV (its data
// then moves on by 36 bytes, once). Frames come in the plug-ins' format (8 or 16 bits) and
// are widened to the file's bits. Used by one thread at a time; no lock.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "pcm_format.h"

// The most audio that a format with 32-bit sizes (WAV, AIFF, AU) holds: its size fields count
// the header's chunks too, which take well under a kilobyte.
const int64_t maxDataBytes32 = 0xFFFFFFFFll - 1024;

struct WavWriter {
  FILE* file = nullptr;
  bool ownsFile = false;      // closed by finishWav
  bool seekable = false;      // sizes are written back at the end
  bool rf64 = false;          // the header holds a ds64 chunk (a file past maxDataBytes32)
  std::string name;           // for messages: the output as the user typed it
  PcmFormat fileFormat{};
  int64_t dataBytes = 0;
  std::vector<uint8_t> scratch;  // widened frames
};

// `frames`: how many frames the file gets at most, -1 when that is not known (a file then
// starts as plain WAV).
bool startWav(FILE* file, bool ownsFile, bool seekable, int64_t frames, const std::string& name,
              const PcmFormat& fileFormat, WavWriter* writer, std::string* error);
// `count` frames in `stream`'s format (same rate and channels as the file, 8 or 16 bits).
bool writeWavFrames(WavWriter* writer, const void* frames, int32_t count, const PcmFormat& stream,
                    std::string* error);
// Takes over a plain WAV file of `dataBytes` that another writer (libsndfile) wrote with a
// 44-byte header, as RF64, positioned for more frames; false with the line of a failure.
bool continueAsRf64(FILE* file, bool ownsFile, const std::string& name,
                    const PcmFormat& fileFormat, int64_t dataBytes, WavWriter* writer,
                    std::string* error);
// Completes the header (a file) and flushes and closes; false if any of it failed.
bool finishWav(WavWriter* writer, std::string* error);
