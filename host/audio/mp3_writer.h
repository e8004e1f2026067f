// MP3 output encoded with LAME, to an open FILE: a file gets LAME's info frame at its start
// (length and encoder delay, so that decoders drop the padding), a stream (standard output, a
// FIFO) goes without it. libsndfile's own MP3 writer mixes up stereo frames, so plivox does not
// use it. Frames come as 16-bit values, mono or stereo. Native build only; used by one thread
// at a time; no lock.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "pcm_format.h"

struct Mp3Writer;

// false with a line naming the output (a stream LAME cannot encode).
bool startMp3(FILE* file, bool seekable, const std::string& name, const PcmFormat& stream,
              Mp3Writer** writer, std::string* error);
bool writeMp3Frames(Mp3Writer* writer, const int16_t* values, int32_t count, std::string* error);
// Encodes what LAME still holds and, for a file, writes the info frame; the FILE stays open.
// The writer is gone either way; false if any of it failed.
bool finishMp3(Mp3Writer* writer, std::string* error);
