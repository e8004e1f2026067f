// `--target LUFS`: two passes over the levelled audio. The first keeps the levelled frames in
// a spool and measures their integrated loudness (libebur128); then the gain that brings them
// to the target is settled through trial runs of the second pass's stage (ceiling_stage.h)
// over the spool, metered as they would be written, since the limiter lowers the loudness
// where it acts. The last trial's frames are kept, and the second pass writes them: their
// loudness is known to lie within targetToleranceLu of the target before anything is
// written. Where no sample comes near the ceiling the trials are left out and the second
// pass runs the spool through the stage itself.
//
// The spool is a temporary file (and so is the trials' output) made exclusively (mkstemp)
// under TMPDIR (else /tmp) and unlinked at once, so that it goes on every way out, even a
// kill; it holds the levelled PCM as it is (a minute of CD stereo is 10 MB). Memory would not
// be bounded: a pipe may bring hours. Native build only (libebur128).
//
// Threads: one LoudnessTarget per render, used by render's levelling thread; the meter reads
// a finished spool in parts on threads of its own, joined before it returns.
#pragma once
#include <ebur128.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "ceiling_stage.h"
#include "pcm_format.h"

// The settled gain gives a loudness this close to the target; a trial that ends farther off
// is a refusal.
const double targetToleranceLu = 0.05;

struct LoudnessTarget {
  PcmFormat format{};
  double targetLufs = 0, ceilingDbtp = 0;
  bool dither = false;
  FILE* spool = nullptr;             // the levelled first pass
  FILE* limited = nullptr;           // the last trial's output, made like the spool
  bool fromLimited = false;          // the second pass reads `limited` as it is
  int64_t spooledFrames = 0;
  struct FirstPassMeter* firstPass = nullptr;  // measuring the spool as it grows
  double levelledLufs = 0;          // what the first pass measured
  double levelledPeak = 0;          // its largest sample (1.0 = full scale)
  CeilingStage stage;               // the second pass
  bool flushed = false;
};

bool openLoudnessTarget(LoudnessTarget* target, const PcmFormat& format, double targetLufs,
                        double ceilingDbtp, bool dither, std::string* error);
bool addFirstPassFrames(LoudnessTarget* target, const void* pcm, int32_t frames,
                        std::string* error);
// Settles the gain; false with one line (`name` is the input as typed): too short or too
// quiet to measure, a target that the ceiling keeps out of reach, a spool that failed.
bool finishFirstPass(LoudnessTarget* target, const std::string& name, std::string* error);
// The second pass: up to maxFrames frames (at least the stage's latency) into `pcm`; 0 at
// the end, -1 with *error when the spool cannot be read.
int32_t readSecondPass(LoudnessTarget* target, void* pcm, int32_t maxFrames, std::string* error);
void closeLoudnessTarget(LoudnessTarget* target);
