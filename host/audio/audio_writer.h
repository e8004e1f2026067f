// The one writer interface of the host, beside the reader: an output (output_target.h) in the
// format that its name's extension says, at 16 or 24 bits for PCM formats. Frames come in the
// plug-ins' format (8 or 16 bits). Two implementations chosen by the build: libsndfile on the
// native build (WAV, FLAC, Ogg Vorbis, Opus, AIFF, W64, RF64, CAF, AU; MP3 through LAME), WAV
// only on Windows; standard output, FIFOs and devices get streamed WAV (or a format that libsndfile
// can write to a pipe). Used by one thread at a time.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "pcm_format.h"

struct AudioWriter;
struct OutputTarget;

// True when this build writes the format that a lower-case extension ("flac") names.
bool writesExtension(const std::string& extension);
// Every such extension, in the writer's order: what --format and render's help offer.
std::vector<std::string> writtenExtensions(void);
// bits: 16 or 24. `frames`: how many frames the output gets at most, -1 when that is only
// known at the end (a stream); it chooses RF64 for a .wav file past what a WAV holds, and a
// format with 32-bit sizes (AIFF, AU) refuses it here. false with a line naming the output
// (unknown extension, a format that cannot hold the stream, a file that cannot be created).
bool createAudioWriter(const OutputTarget& target, const PcmFormat& stream, int32_t bits,
                       int64_t frames, AudioWriter** writer, std::string* error);
// false with "cannot write NAME: REASON", also when a format with 32-bit sizes outgrows them.
bool writeAudioFrames(AudioWriter* writer, const void* frames, int32_t count,
                      std::string* error);
// Finishes and closes the output (the writer is gone either way); false if anything of it
// failed, such as a full disk.
bool closeAudioWriter(AudioWriter* writer, std::string* error);
