// The stage after the leveller, before the output: the true-peak ceiling (ceiling_stage.h) or
// the loudness target's two passes (loudness_target.h), behind one shape, as sox's effects
// share one, so that play and render drive either the same way:
//   run   each levelled block, in place; hands on the frames that are ready (the ceiling's
//         lookahead holds some back; the target holds the whole first pass);
//   flush after the last block, the frames still held, a piece at a time, until it gives 0;
//   latencyFrames  the ceiling's delay, the least room that a flush needs.
// Made by startFinalStage (commands' session.h) from the options; used by one thread.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "pcm_format.h"

class FinalStage {
 public:
  virtual ~FinalStage() = default;
  // `frames` frames of `pcm` in; the frames written back at its start, -1 with *error.
  virtual int32_t run(void* pcm, int32_t frames, std::string* error) = 0;
  // Up to `room` held frames (room >= latencyFrames) into `pcm`; 0 once none are left, -1
  // with *error (a target that cannot be met, a spool that cannot be read).
  virtual int32_t flush(void* pcm, int32_t room, std::string* error) = 0;
  virtual int32_t latencyFrames() const = 0;
  // A line for the user after a run that went well (a target met only within the tolerance).
  virtual std::string warning() const { return std::string(); }
};

// The limiter alone, at a static gain of 1.
std::unique_ptr<FinalStage> ceilingFinalStage(const PcmFormat& format, double ceilingDbtp,
                                              bool dither);
#ifdef PLIVOX_LOUDNESS
// --target: `name` is the input as typed, for the refusals. False with *error when its spool
// cannot be made.
bool targetFinalStage(const PcmFormat& format, double targetLufs, double ceilingDbtp,
                      double toleranceLu, bool dither, const std::string& name,
                      std::unique_ptr<FinalStage>* stage, std::string* error);
#endif
