// The Windows build's reader: WAV files through the host's own reader (wav_reader.cpp), which
// is all that plivox.exe needs to drive the plug-ins under Wine. Other formats and standard
// input are refused with a line that says so. Runs on one thread at a time; no lock.
#include "audio_reader.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "file_names.h"
#include "wav_reader.h"

struct AudioReader {
  WavReader wav;
  std::string name;  // as the user typed it
  std::string warning;
};

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// A read error names the file; after some frames it ends the file early, as the header's cut
// does (audio_reader.h).
int32_t afterRead(AudioReader* reader, int32_t got, std::string* error) {
  if (got >= 0) return got;
  if (reader->wav.framesRead == 0) {
    *error = reader->name + ": " + *error;
    return -1;
  }
  if (reader->warning.empty())
    reader->warning = reader->name + " is damaged or cut after frame " +
                      std::to_string(reader->wav.framesRead) + " (" + *error +
                      "): played up to the break";
  return 0;
}

}  // namespace

bool openAudioReader(const std::string& path, AudioReader** reader, AudioInfo* info,
                     std::string* error) {
  *reader = nullptr;
  if (path == "-")
    return fail(error, "plivox.exe reads WAV files by name, not standard input (the native "
                       "build reads both)");
  std::error_code code;
  if (std::filesystem::is_directory(filePath(path), code))
    return fail(error, path + " is a folder, not an audio file");
  FILE* file = openFile(path, "rb");
  if (!file) return fail(error, "cannot open " + path + ": " + strerror(errno));
  unsigned char magic[12] = {0};
  size_t got = fread(magic, 1, sizeof magic, file);
  fclose(file);
  if (got < 12 || (memcmp(magic, "RIFF", 4) != 0 && memcmp(magic, "RF64", 4) != 0) ||
      memcmp(magic + 8, "WAVE", 4) != 0)
    return fail(error, path + ": not a WAV file (plivox.exe reads WAV; the native build reads "
                              "FLAC, Ogg, MP3 and more)");
  AudioReader* opened = new AudioReader;
  opened->name = path;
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
  return afterRead(reader, readWavSamples(&reader->wav, samples, maxFrames, error), error);
}

int32_t readAudioFrames16(AudioReader* reader, int16_t* samples, int32_t maxFrames,
                          std::string* error) {
  return afterRead(reader, readWavFrames(&reader->wav, samples, maxFrames, error), error);
}

bool seekAudioFrames(AudioReader* reader, int64_t frame, std::string* error) {
  if (seekWav(&reader->wav, frame, error)) return true;
  *error = reader->name + ": " + *error;
  return false;
}

// The header's cut, known at open, comes first: it is why a read fails at the end.
std::string audioReaderWarning(const AudioReader* reader) {
  return reader->wav.warning.empty() ? reader->warning : reader->wav.warning;
}

void closeAudioReader(AudioReader* reader) {
  if (!reader) return;
  closeWav(&reader->wav);
  delete reader;
}

const char* audioLibraryVersion(void) { return "WAV reader of plivox.exe"; }
