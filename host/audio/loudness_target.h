// `--target LUFS`: two passes over the levelled audio. The first keeps the levelled frames in
// a spool and measures their integrated loudness; then the gain that brings them to the
// target is searched through trial runs of the second pass's stage (ceiling_stage.h) over the
// spool, metered as they would be written, since the limiter lowers the loudness where it
// acts. The trial nearest the target keeps its frames, and the second pass writes them: their
// loudness is known before anything is written. Where no sample comes near the ceiling the
// trials are left out and the second pass runs the spool through the stage itself.
//
// The search: the loudness rises with the gain (the limiter takes off less than the gain
// adds), so the gain is bracketed (from the static gain, steps that grow until the target
// lies between two trials) and the bracket narrowed by the secant on the gain in dB, halved
// where the secant gains too little, until a trial lies within targetSettledLu. A target that
// no gain up to maxTargetBoostDb past the static one reaches is met as nearly as the limiter
// allows: accepted within the tolerance (--tolerance, with a warning), refused beyond it.
//
// A trial runs in parts on threads; the parts are laid out by the length alone, and each
// part's stage starts early enough to be settled at its seam (ceiling_stage.h), its dither
// where one pass's would be: the bytes are those of one pass, whatever the machine's cores.
//
// Memory does not grow with the length: the spool and the trials' output are temporary files,
// made exclusively (mkstemp) under TMPDIR (else /tmp) and unlinked at once, so that they go on
// every way out, even a kill (a minute of CD stereo is 10 MB each); the meters keep histograms
// (gated_loudness.h). Native build only (libebur128).
//
// Threads: one LoudnessTarget per render, used by render's writer thread (final_stage.h); the
// first pass's meter and a trial's parts run on threads of their own, joined before the calls
// return.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "ceiling_stage.h"
#include "pcm_format.h"

// The search ends at a trial this close to the target.
const double targetSettledLu = 0.05;
// --tolerance: how far off a target that cannot be met may be written (EBU R128's).
const double defaultTargetToleranceLu = 0.5;
// The largest gain past the static one that the search tries (the limiter then takes that
// much off the peaks).
const double maxTargetBoostDb = 48.0;
// A trial of a minute or more runs in this many parts, whatever the machine.
const int trialParts = 8;

struct LoudnessTarget {
  PcmFormat format{};
  double targetLufs = 0, ceilingDbtp = 0, toleranceLu = defaultTargetToleranceLu;
  bool dither = false;
  FILE* spool = nullptr;             // the levelled first pass
  FILE* limited = nullptr;           // the nearest trial's output, made like the spool
  FILE* scratch = nullptr;           // the next trial's output, swapped in when nearer
  bool fromLimited = false;          // the second pass reads `limited` as it is
  int64_t spooledFrames = 0;
  struct FirstPassMeter* firstPass = nullptr;  // measuring the spool as it grows
  double levelledLufs = 0;          // what the first pass measured
  double levelledPeak = 0;          // its largest sample (1.0 = full scale)
  int trials = 0;                   // run by the search
  std::string warning;              // a target missed within the tolerance, for the user
  CeilingStage stage;               // the second pass
  bool flushed = false;
};

bool openLoudnessTarget(LoudnessTarget* target, const PcmFormat& format, double targetLufs,
                        double ceilingDbtp, double toleranceLu, bool dither, std::string* error);
bool addFirstPassFrames(LoudnessTarget* target, const void* pcm, int32_t frames,
                        std::string* error);
// Settles the gain; false with one line (`name` is the input as typed): too short or too
// quiet to measure, a target that the ceiling keeps out of reach, a spool that failed.
bool finishFirstPass(LoudnessTarget* target, const std::string& name, std::string* error);
// The second pass: up to maxFrames frames (at least the stage's latency) into `pcm`; 0 at
// the end, -1 with *error when the spool cannot be read.
int32_t readSecondPass(LoudnessTarget* target, void* pcm, int32_t maxFrames, std::string* error);
void closeLoudnessTarget(LoudnessTarget* target);

// One trial: the first `frames` frames of `in` through the stage at `gain`, written into
// `out` (at their places) and measured into *lufs, in `parts` parts on up to as many threads
// as the machine has cores. The search gives parts = trialPartsFor(frames); tests give others.
int trialPartsFor(const PcmFormat& format, int64_t frames);
bool runTrial(FILE* in, FILE* out, const PcmFormat& format, int64_t frames, double gain,
              double ceilingDbtp, bool dither, int parts, double* lufs, std::string* error);
