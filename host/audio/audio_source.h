// An input file ("-": standard input) as the plug-ins take it: the build's reader
// (audio_reader.h) followed by the host's conversions (sample_convert.h), delivering frames in
// `format`. Used by one thread at a time. It owns its reader: the reader closes when the
// AudioSource goes (or with closeAudioSource, earlier); it moves, it is not copied.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "audio_reader.h"
#include "pcm_format.h"
#include "sample_convert.h"

struct AudioSource {
  AudioReader* reader = nullptr;
  AudioInfo info;               // as stored
  SampleConversion conversion;
  PcmFormat format{};           // as handed on
  int64_t totalFrames = 0;      // -1: unknown (a stream)
  std::string name;             // as the user typed it
  std::vector<int32_t> wide;    // frames as read, before conversion
  bool as16 = false;            // 16-bit PCM in and out: read straight into the output

  AudioSource() = default;
  AudioSource(AudioSource&& other) noexcept { *this = static_cast<AudioSource&&>(other); }
  AudioSource& operator=(AudioSource&& other) noexcept;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;
  ~AudioSource();
};

// With no choices: no DSP (8 bits stay 8 bits), no dither, more than two channels mixed down.
bool openAudioSource(const std::string& path, AudioSource* source, std::string* error);
bool openAudioSource(const std::string& path, const ConversionChoices& choices,
                     AudioSource* source, std::string* error);
// Up to maxFrames frames into `out` (maxFrames x frameBytes(format) bytes); the count, 0 at
// the end, -1 on a decoding error with *error set (naming the file).
int32_t readFrames(AudioSource* source, void* out, int32_t maxFrames, std::string* error);
bool seekFrames(AudioSource* source, int64_t frame, std::string* error);
// The one warning line for a file cut short (empty if none); final after the last read.
std::string audioSourceWarning(const AudioSource* source);
// Closes the reader now (safe twice); the AudioSource's end does it too.
void closeAudioSource(AudioSource* source);
