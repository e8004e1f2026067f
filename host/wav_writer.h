// Writes a plain PCM WAV file whole or not at all: the bytes go to "<path>.partial", which
// replaces <path> only when everything was written. Runs on the host's one thread; no lock.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>
#include "pcm_format.h"

struct WavWriter {
  FILE* file = nullptr;
  std::string path;         // the final name
  std::string partialPath;  // where the bytes go until commitWav
  int64_t dataBytes = 0;
  PcmFormat format{};
};

std::string partialPathFor(const std::string& path);
// Renames a finished partial file over `path` (replacing an existing file, on both builds).
bool commitPartialFile(const std::string& partialPath, const std::string& path, std::string* error);

bool createWav(const std::string& path, const PcmFormat& format, WavWriter* writer,
               std::string* error);
bool writeWavBytes(WavWriter* writer, const void* bytes, size_t count, std::string* error);
// Completes the header and puts the file in place.
bool commitWav(WavWriter* writer, std::string* error);
// Leaves nothing behind.
void discardWav(WavWriter* writer);
