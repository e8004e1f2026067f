// EBU R128 loudness of interleaved 16-bit PCM through libebur128: integrated loudness, loudness
// range (EBU Tech 3342), true peak, and the short-term (3 s) loudness at any moment.
// Built where libebur128 is (the native build). Runs on the host's one thread.
#pragma once
#include <ebur128.h>
#include <stdint.h>

#include <string>

#include "pcm_format.h"

struct LoudnessMeter {
  ebur128_state* state = nullptr;
  int32_t channels = 0;
};

struct LoudnessSummary {
  double integratedLufs;  // -inf: everything below the absolute gate (silence)
  double rangeLu;
  double truePeakDbtp;    // the highest over all channels
};

bool openLoudnessMeter(const PcmFormat& format, LoudnessMeter* meter, std::string* error);
bool addLoudnessFrames(LoudnessMeter* meter, const int16_t* samples, size_t frames,
                       std::string* error);
// Of the last 3 seconds added; -inf for silence.
double shortTermLufs(LoudnessMeter* meter);
LoudnessSummary summariseLoudness(LoudnessMeter* meter);
void closeLoudnessMeter(LoudnessMeter* meter);
