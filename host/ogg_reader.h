// Decodes Ogg Vorbis to interleaved signed 16-bit PCM with stb_vorbis, mono or stereo.
// Runs on the host's one thread; no lock.
#pragma once
#include <stdint.h>
#include <string>
#include "pcm_format.h"

struct stb_vorbis;

struct OggReader {
  stb_vorbis* decoder = nullptr;
  int64_t totalFrames = 0;   // from the last page's granule position
  int64_t framesRead = 0;
  PcmFormat format{};
};

// The file must already be known to start with "OggS". false with a one-line reason.
bool openOgg(const char* path, OggReader* reader, std::string* error);
// Up to maxFrames frames; the count, 0 at the end, -1 when the stream ends before the length
// that its last page announced (a truncated or damaged file), with *error set.
int32_t readOggFrames(OggReader* reader, void* out, int32_t maxFrames, std::string* error);
bool seekOgg(OggReader* reader, int64_t frame, std::string* error);
void closeOgg(OggReader* reader);
