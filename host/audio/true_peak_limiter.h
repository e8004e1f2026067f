// A look-ahead true-peak limiter on interleaved float frames (1.0 = full scale), one
// TruePeakLimiter per stream, used by the one thread that runs the stream's stage.
//
// Design: the signal's true peak is measured 4x oversampled with a 97-tap Kaiser-windowed sinc
// (24 taps a phase, cut off at the input's Nyquist frequency, flat to 20 kHz at 44.1 kHz), and
// each interval's largest oversampled point that is a local extreme is refined by the vertex of
// the parabola through it and its two neighbours. BS.1770's usual 4x interpolator (a 49-tap
// Hann sinc) falls off well below 20 kHz and misses the crests between its points: on noise,
// hats and cymbals it read up to 1 dB under a 16x band-limited reference, and so did the
// limiter. This one reads within 0.2 dB of that reference on content up to 20 kHz
// (tests/host/true_peak_reference.h is the reference; docs/performance.md gives the
// measurements); 8x oversampling alone would still miss 0.14 dB of a 20 kHz crest. The `stats` meter
// (TruePeakMeter) is the same detector. Every frame gets the gain that keeps the true peak of
// its two neighbouring intervals at the ceiling. That required gain goes through a running
// minimum over the lookahead window, an exponential release back towards 1 and a moving average
// over the same window, and multiplies the audio delayed by the window. The average of values
// that are each at or below the required gain of the frame being output can never exceed it, so
// no peak passes; and it turns every drop into a straight ramp across the lookahead, so the
// attack is smooth and done before the peak. A clipper would meet the ceiling too, but with the
// distortion of hard corners; a limiter without lookahead would let the attack's first samples
// through. The window is 5 ms (short enough not to smear transients, long enough that the ramp
// is inaudible), the release 150 ms (a typical mastering limiter's: no pumping on speech, quick
// recovery after a drum hit).
//
// Latency: the window plus the interpolator's half length, 233 frames at 44.1 kHz
// (5.3 ms), 252 at 48 kHz, in latencyFrames. limitFrames hands out that many
// frames fewer than it took until flushLimiter gives the held frames at the end.
#pragma once
#include <stdint.h>

#include <vector>

const double limiterLookaheadMs = 5.0;
const double limiterReleaseMs = 150.0;

// Frames go through in chunks of up to limiterChunkFrames: the interpolator runs over a
// chunk at a time, four or eight frames side by side, and only the gain's recursions go frame
// by frame.
const int32_t limiterChunkFrames = 512;

// The detector: per channel, the interpolator's history (the last taps - 1 samples) followed
// by the chunk's samples, with room for a group of eight read past the end; the chunk's
// interpolated points; and per frame of the chunk the true peak, over every channel, of the
// interval after the frame truePeakReachFrames before it.
struct TruePeakDetector {
  int32_t channels = 0;
  std::vector<float> planar;
  int32_t planarStride = 0;       // floats per channel in `planar`
  int32_t planarFrames = 0;       // the last chunk's frames in `planar`, after the history
  std::vector<float> points;      // per channel, phases 1 to 3, each the frame before the chunk's first, then the chunk's
  int32_t pointsStride = 0;       // floats per phase in `points`
  bool wideLanes = false;         // the interpolator eight frames a vector (AVX), else four
  std::vector<float> peaks;
};

// How many frames on each side of an interval its true peak depends on, and by how many
// frames the detector's peaks trail its input.
const int32_t truePeakReachFrames = 12;

struct TruePeakLimiter {
  int32_t channels = 0;
  double ceiling = 1.0;           // linear, with the design margin taken off
  double quietBound = 0.0;        // a sample peak under this cannot interpolate above ceiling
  double releaseStep = 0.0;       // per frame: the share of the way back to 1
  int32_t windowFrames = 0;       // lookahead + 1: the minimum's and the average's length
  double windowShare = 1.0;       // 1 / windowFrames
  int32_t latencyFrames = 0;      // window - 1 + the interpolator's delay
  int64_t framesIn = 0;
  TruePeakDetector detector;
  std::vector<float> gains;       // per frame of the chunk: the gain of the frame going out
  double previousPeak = 0.0;      // the true peak of the interval before the chunk's first
  // Running minimum of the required gain: a deque of (frame, gain) with rising gains.
  std::vector<int64_t> minimumFrame;
  std::vector<double> minimumGain;
  int32_t minimumHead = 0, minimumCount = 0;
  double released = 1.0;          // the released envelope's last value
  int64_t framesAtUnity = 0;      // frames in a row with the envelope at exactly 1
  // Moving average of the released envelope over the window.
  std::vector<double> envelope;
  double envelopeSum = 0.0;
  int32_t envelopeAt = 0;         // the oldest value, overwritten by the newest
  // The audio, delayed by latencyFrames: the held frames, then the chunk's (interleaved).
  std::vector<float> delay;
};

void startLimiter(TruePeakLimiter* limiter, int32_t channels, int32_t sampleRate,
                  double ceilingDbtp);
// `frames` frames of `in` into `out` (room for `frames` frames); returns the frames written,
// the frames of latencyFrames ago. `in` and `out` may be the same array.
int32_t limitFrames(TruePeakLimiter* limiter, const float* in, int32_t frames, float* out);
// The largest sample peak (linear) that passes a limiter of this ceiling untouched.
double limiterQuietPeak(double ceilingDbtp);
// The held frames at the end of the stream (at most latencyFrames) into `out`.
int32_t flushLimiter(TruePeakLimiter* limiter, float* out);

// The true peak of a stream (or of a part of one) with the limiter's detector: for `stats`.
// The intervals after the frames in [countFrom, countUntil) count, frames numbered from the
// first added, so that a part that is given truePeakReachFrames frames on either side of its
// own (where the stream has them) reads exactly what one pass over the stream reads there;
// the stream is silent before its first frame and after its last.
struct TruePeakMeter {
  TruePeakDetector detector;
  int64_t framesIn = 0;
  int64_t countFrom = 0, countUntil = 0;
  float peak = 0.0f;              // linear
};

void startTruePeakMeter(TruePeakMeter* meter, int32_t channels, int64_t countFrom,
                        int64_t countUntil);
void addTruePeakFrames(TruePeakMeter* meter, const float* in, int32_t frames);
// Ends the stream (the detector's last intervals, against silence); the true peak, linear.
double finishTruePeakMeter(TruePeakMeter* meter);
