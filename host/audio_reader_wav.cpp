// The Windows build's reader: WAV files through the host's own reader (wav_reader.cpp), which
// is all that plivox.exe needs to drive the plug-ins under Wine. Other formats and standard
// input are refused with a line that says so. Runs on one thread at a time; no lock.
#include "audio_reader.h"

#include <errno.h>
#include <string.h>

#include "file_names.h"
#include "wav_reader.h"

struct AudioReader {
  WavReader wav;
};

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

bool openAudioReader(const std::string& path, AudioReader** reader, AudioInfo* info,
                     std::string* error) {
  *reader = nullptr;
  if (path == "-")
    return fail(error, "plivox.exe reads WAV files by name, not standard input (the native "
                       "build reads both)");
  FILE* file = openFile(path, "rb");
  if (!file) return fail(error, "cannot open " + path + ": " + strerror(errno));
  unsigned char magic[12] = {0};
  size_t got = fread(magic, 1, sizeof magic, file);
  fclose(file);
  if (got < 12 || memcmp(magic, "RIFF", 4) != 0 || memcmp(magic + 8, "WAVE", 4) != 0)
    return fail(error, path + ": not a WAV file (plivox.exe reads WAV; the native build reads "
                              "FLAC, Ogg, MP3 and more)");
  AudioReader* opened = new AudioReader;
  if (!openWav(path, &opened->wav, error)) {
    delete opened;
    return false;
  }
  info->sampleRate = opened->wav.format.sampleRate;
  info->channels = opened->wav.format.channels;
  info->bitsPerSample = opened->wav.fileBitsPerSample;
  info->floatingPoint = false;
  info->totalFrames = opened->wav.totalFrames;
  info->seekable = true;
  *reader = opened;
  return true;
}

int32_t readAudioFrames(AudioReader* reader, int32_t* samples, int32_t maxFrames,
                        std::string* error) {
  return readWavSamples(&reader->wav, samples, maxFrames, error);
}

int32_t readAudioFrames16(AudioReader* reader, int16_t* samples, int32_t maxFrames,
                          std::string* error) {
  return readWavFrames(&reader->wav, samples, maxFrames, error);
}

bool seekAudioFrames(AudioReader* reader, int64_t frame, std::string* error) {
  return seekWav(&reader->wav, frame, error);
}

std::string audioReaderWarning(const AudioReader* reader) { return reader->wav.warning; }

void closeAudioReader(AudioReader* reader) {
  if (!reader) return;
  closeWav(&reader->wav);
  delete reader;
}

const char* audioLibraryVersion(void) { return "WAV reader of plivox.exe"; }
