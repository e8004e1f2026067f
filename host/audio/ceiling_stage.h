// The stage after the DSP that `--target` and `--ceiling` switch on: one static gain, the
// true-peak limiter (true_peak_limiter.h), and the way back to the stream's PCM (8 or 16
// bits), rounded to nearest or, with --dither, TPDF-dithered from a fixed seed. Inside it
// works in float. Blocks go through in place; the limiter's lookahead makes the first blocks
// come out shorter, and flushCeilingStage gives the held frames at the end. One CeilingStage
// per stream, used by the one thread that runs it (render's writer thread, play's thread).
#pragma once
#include <stdint.h>

#include <vector>

#include "pcm_format.h"
#include "true_peak_limiter.h"

const double defaultCeilingDbtp = -1.0;

struct CeilingStage {
  PcmFormat format{};
  double gain = 1.0;
  TruePeakLimiter limiter;
  bool dither = false;
  uint32_t ditherState = 0;
  std::vector<float> samples;   // the block in float
  std::vector<float> noise;     // the block's dither
};

void startCeilingStage(CeilingStage* stage, const PcmFormat& format, double gain,
                       double ceilingDbtp, bool dither);
// A stage for a part of a stream, its first frame in `firstFrame`: its dither goes on from
// where one stage over the whole stream would be there. Its limiter starts afresh: from
// ceilingStageSettledFrom(stage, seam) on, a part's stage started there gives the bytes of the
// whole stream's stage (the frames before are only its preroll).
void startCeilingStageAt(CeilingStage* stage, const PcmFormat& format, double gain,
                         double ceilingDbtp, bool dither, int64_t firstFrame);
int64_t ceilingStageSettledFrom(const CeilingStage* stage, int64_t seam);
// `frames` frames of `pcm` in; returns the frames written back at its start, those of the
// latency ago.
int32_t runCeilingStage(CeilingStage* stage, void* pcm, int32_t frames);
// The frames still held at the end of the stream into `pcm` (room for latency frames).
int32_t flushCeilingStage(CeilingStage* stage, void* pcm);
int32_t ceilingStageLatencyFrames(const CeilingStage* stage);
// Frames of the stream in float (1.0 = full scale), as the stage sees them.
void pcmToFloat(const PcmFormat& format, const void* pcm, int32_t frames, float* out);
