// An input file of any supported kind (WAV or Ogg Vorbis, told apart by their first bytes),
// delivering frames in the PcmFormat that the plug-ins receive. Runs on the host's one thread.
#pragma once
#include <stdint.h>
#include <string>
#include "ogg_reader.h"
#include "pcm_format.h"
#include "wav_reader.h"

struct AudioSource {
  enum Kind { none, wav, ogg } kind = none;
  WavReader wavReader;
  OggReader oggReader;
  PcmFormat format{};
  int64_t totalFrames = 0;
};

bool openAudioSource(const char* path, AudioSource* source, std::string* error);
// Up to maxFrames frames into `out` (maxFrames x frameBytes(format) bytes); the count, 0 at
// the end, -1 on a decoding error with *error set.
int32_t readFrames(AudioSource* source, void* out, int32_t maxFrames, std::string* error);
bool seekFrames(AudioSource* source, int64_t frame, std::string* error);
void closeAudioSource(AudioSource* source);
