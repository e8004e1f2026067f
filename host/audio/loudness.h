// EBU R128 loudness of interleaved 16-bit PCM: integrated loudness and loudness range (EBU Tech
// 3342) through libebur128, the short-term (3 s) loudness at any moment, and the true peak
// with the limiter's detector (true_peak_limiter.h), which reads what careful meters read
// where libebur128's 4x interpolator misses up to 1 dB near 20 kHz.
//
// A span can be measured in parts, each by a LoudnessMeter of its own on a thread of its own,
// and combined into the very figures of one pass. So the gating (integrated loudness: each
// 400 ms block every 100 ms, the absolute gate at -70 LUFS and the relative one 10 LU down)
// and the range (short-term values every second, gated at -70 LUFS and 20 LU down, the 10th
// to the 95th percentile), as libebur128 computes them, are done here from libebur128's
// momentary and short-term loudness of one state per part, read on the grid of 100 ms (its
// own) from the span's start: each part's values are those of the blocks and windows that
// end within it. A part's state starts at least 3.3 s before the part (where the span has the
// frames), so that its 3 s window is full and its K-weighting filter has forgotten its start
// (its slowest pole decays in 4 ms), and on a multiple of 3 s from the span's start, so that
// its ring of samples is summed in the order of one pass; the true peak starts and ends its
// reach either side. Built where libebur128 is (the native build).
#pragma once
#include <ebur128.h>
#include <stdint.h>

#include <string>

#include "pcm_format.h"
#include "true_peak_limiter.h"

struct LoudnessMeter {
  int32_t channels = 0;
  int64_t hundredMs = 0;            // libebur128's, in frames
  int64_t first = 0, end = 0;       // the part: frames of the span
  int64_t readFrom = 0, readTo = 0; // what the meter needs of the span
  ebur128_state* state = nullptr;   // short-term (and momentary), from readFrom to end
  int64_t at = 0;                   // the next frame the state takes
  std::vector<double> blocks;       // the energies of the part's 400 ms blocks
  std::vector<double> windows;      // of its short-term values for the range
  TruePeakMeter peak;               // from readFrom to readTo
  std::vector<float> scaled;        // a block in float for the true peak
};

struct LoudnessSummary {
  double integratedLufs;  // -inf: everything below the absolute gate (silence)
  double rangeLu;
  double truePeakDbtp;    // the highest over all channels
};

// A meter for frames [first, end) of a span of `spanFrames`.
bool openLoudnessMeter(const PcmFormat& format, int64_t first, int64_t end, int64_t spanFrames,
                       LoudnessMeter* meter, std::string* error);
// `frames` frames of the span from frame `at` on, in order from readFrom to readTo.
bool addLoudnessFrames(LoudnessMeter* meter, int64_t at, const int16_t* samples, size_t frames,
                       std::string* error);
// Of the 3 seconds up to the last frame added (of the part); -inf for silence.
double shortTermLufs(LoudnessMeter* meter);
// The figures of the span from its parts' meters, in order (the true peaks ended there).
LoudnessSummary summariseLoudness(LoudnessMeter* meters, int32_t count);
void closeLoudnessMeter(LoudnessMeter* meter);
