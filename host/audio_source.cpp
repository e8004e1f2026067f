// Opens an input file by what its first bytes say it is, not by its name, and forwards to the
// reader of that kind. Runs on the host's one thread; no lock.
#include "audio_source.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

bool openAudioSource(const char* path, AudioSource* source, std::string* error) {
  *source = AudioSource{};
  FILE* file = fopen(path, "rb");
  if (!file) {
    *error = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  unsigned char magic[12] = {0};
  // Twelve bytes reach to the end of the "WAVE" mark at offset 8. The file is closed again at
  // once, because openWav and openOgg are given the path, not this handle.
  size_t got = fread(magic, 1, sizeof magic, file);
  fclose(file);
  bool ok;
  // Bytes 4 to 7 of a RIFF header hold a size, so they are not compared. WAV needs all 12 bytes,
  // while the first four are enough for Ogg.
  if (got == 12 && memcmp(magic, "RIFF", 4) == 0 && memcmp(magic + 8, "WAVE", 4) == 0) {
    ok = openWav(path, &source->wavReader, error);
    source->kind = AudioSource::wav;
    source->format = source->wavReader.format;
    source->totalFrames = source->wavReader.totalFrames;
  } else if (got >= 4 && memcmp(magic, "OggS", 4) == 0) {
    ok = openOgg(path, &source->oggReader, error);
    source->kind = AudioSource::ogg;
    source->format = source->oggReader.format;
    source->totalFrames = source->oggReader.totalFrames;
  } else {
    *error = std::string(path) + ": unknown file format (WAV or Ogg Vorbis expected)";
    return false;
  }
  // The branches set kind before the result is looked at. After a failed open it goes back to
  // none, so that readFrames and seekFrames do not use a half-opened reader.
  if (!ok) source->kind = AudioSource::none;
  return ok;
}

int32_t readFrames(AudioSource* source, void* out, int32_t maxFrames, std::string* error) {
  switch (source->kind) {
    case AudioSource::wav: return readWavFrames(&source->wavReader, out, maxFrames, error);
    case AudioSource::ogg: return readOggFrames(&source->oggReader, out, maxFrames, error);
    case AudioSource::none: break;
  }
  return 0;
}

bool seekFrames(AudioSource* source, int64_t frame, std::string* error) {
  switch (source->kind) {
    case AudioSource::wav: return seekWav(&source->wavReader, frame, error);
    case AudioSource::ogg: return seekOgg(&source->oggReader, frame, error);
    case AudioSource::none: break;
  }
  *error = "no file open";
  return false;
}

void closeAudioSource(AudioSource* source) {
  // Both are closed whatever kind says, which also covers a reader whose open failed and left kind
  // at none.
  closeWav(&source->wavReader);
  closeOgg(&source->oggReader);
  source->kind = AudioSource::none;
}
