// The one reader interface of the host: opens an input file ("-": standard input) and hands
// out its frames as they are stored, every sample widened to a left-justified signed 32-bit
// value (a 16-bit sample s arrives as s << 16), all channels interleaved. Two implementations,
// chosen by the build: libsndfile on the native build (every format it reads), the host's own
// WAV reader on Windows. Converting to what the plug-ins take is sample_convert's business.
// Runs on one thread at a time (play and render may open on one thread and read on another).
#pragma once
#include <stdint.h>

#include <string>

struct AudioInfo {
  int32_t sampleRate = 0;     // Hz
  int32_t channels = 0;       // as stored, may be more than two
  int32_t bitsPerSample = 0;  // the source's precision: 8, 16, 24 or 32 (float: 32, lossy: 16)
  bool floatingPoint = false;  // float samples or a lossy codec: not a whole 16-bit value
  int64_t totalFrames = -1;   // -1: unknown until the end (a stream)
  bool seekable = false;
};

struct AudioReader;

// false with a one-line reason that names `path` as given.
bool openAudioReader(const std::string& path, AudioReader** reader, AudioInfo* info,
                     std::string* error);
// Up to maxFrames frames into `samples` (maxFrames x channels values); the count, 0 at the end,
// -1 on an error before any frame was read (with *error set). An error or a break after
// frames were read ends the file early: 0, with the reason in audioReaderWarning.
int32_t readAudioFrames(AudioReader* reader, int32_t* samples, int32_t maxFrames,
                        std::string* error);
// The same for a 16-bit PCM source (bitsPerSample 16, not floatingPoint), straight into
// 16-bit values: the common case, without the widening and narrowing.
int32_t readAudioFrames16(AudioReader* reader, int16_t* samples, int32_t maxFrames,
                          std::string* error);
bool seekAudioFrames(AudioReader* reader, int64_t frame, std::string* error);
// Why the file ends before its header says (cut or streamed, or damaged at the end); empty
// when it does not. Known after the last read.
std::string audioReaderWarning(const AudioReader* reader);
void closeAudioReader(AudioReader* reader);

// The name and version of the library behind the reader, for --version.
const char* audioLibraryVersion(void);
