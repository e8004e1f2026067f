// FLAC from a pipe or FIFO, which libsndfile cannot read (it seeks back over the header): the
// native reader hands such a stream here, and libFLAC's stream decoder reads it front to back,
// without a temporary file. Frames come out as the reader interface has them (left-justified
// 32-bit samples, interleaved). Native build only; used by the one thread that reads the file.
#pragma once
#include <stdint.h>

#include <string>

#include "audio_reader.h"

struct FlacStream;

// Reads the stream's metadata from `fd`, after handing the decoder `prefix` (bytes already
// taken from the stream, at most 16). false with a one-line reason naming `name`.
bool openFlacStream(int fd, const uint8_t* prefix, int32_t prefixBytes, const std::string& name,
                    FlacStream** stream, AudioInfo* info, std::string* error);
// Up to maxFrames frames; the count, 0 at the end, -1 on an error (with *error) before any
// frame. A stream that breaks or stops short of its announced length ends early: 0, with the
// reason in *warning.
int32_t readFlacStream(FlacStream* stream, int32_t* samples, int32_t maxFrames,
                       std::string* error, std::string* warning);
void closeFlacStream(FlacStream* stream);
