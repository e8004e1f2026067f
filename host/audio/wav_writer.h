// Writes PCM WAV (8, 16 or 24 bits) to an open FILE: a file, whose sizes are completed at the
// end, or a stream (standard output, a FIFO), whose header says 0xFFFFFFFF as streamed WAV
// does. Frames come in the plug-ins' format (8 or 16 bits) and are widened to the file's
// bits. Used by one thread at a time; no lock.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "pcm_format.h"

struct WavWriter {
  FILE* file = nullptr;
  bool ownsFile = false;      // closed by finishWav
  bool seekable = false;      // sizes are written back at the end
  std::string name;           // for messages: the output as the user typed it
  PcmFormat fileFormat{};
  int64_t dataBytes = 0;
  std::vector<uint8_t> scratch;  // widened frames
};

bool startWav(FILE* file, bool ownsFile, bool seekable, const std::string& name,
              const PcmFormat& fileFormat, WavWriter* writer, std::string* error);
// `count` frames in `stream`'s format (same rate and channels as the file, 8 or 16 bits).
bool writeWavFrames(WavWriter* writer, const void* frames, int32_t count, const PcmFormat& stream,
                    std::string* error);
// Completes the header (a file) and flushes and closes; false if any of it failed.
bool finishWav(WavWriter* writer, std::string* error);
