// The look-ahead true-peak limiter (true_peak_limiter.h), chunk by chunk: the interpolator
// over the whole chunk, four or eight frames side by side; then the running minimum, release and
// moving average frame by frame (recursions, which do not vectorise); then the delayed audio
// times the gains. Stretches that cannot reach the ceiling while the gain is at 1 (most of any
// programme) skip all but the delay. Runs on the thread of the stream's stage.
#include "true_peak_limiter.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

const double pi = 3.14159265358979323846;  // M_PI is not standard C++
const int32_t oversampling = 4;
const int32_t tapsPerPhase = 24;                     // 97 taps: 24 per phase, centre at 48
const int32_t interpolatorDelay = tapsPerPhase / 2;  // frames from a sample to its phase 0
static_assert(interpolatorDelay == truePeakReachFrames, "the header's reach is the filter's");
// Kept from one chunk to the next: what the points of the frame before the chunk's first need.
const int32_t historyFrames = tapsPerPhase;
const int32_t centreAt = tapsPerPhase - 1 - interpolatorDelay;  // phase 0 from a group's oldest
// Images about 58 dB down; an edge sharp enough for 20 kHz; and a passband flat enough that a
// 1 kHz tone's crests read alike at every sampling phase, so that the gain on it stays still.
const double kaiserBeta = 5.5;
const int32_t maxChannels = 2;
// The limiter aims this far under the ceiling. The detector reads an interval's crest up to
// 0.2 dB under a band-limited reference where the content reaches 20 kHz, and the gain moves
// within the filter's span; but ffmpeg's meter, which users check deliveries with, reads
// steady tones from 8 to 16 kHz up to 0.5 dB over that reference, and no output of ours may
// read over the ceiling there either.
const double ceilingMarginDb = 0.6;
// A released envelope this close to 1 (-0.000009 dB) is 1: the way back ends.
const double unityEpsilon = 1e-6;

// Four floats as one: GCC's and clang's vector extension, so that four frames take one
// multiply-add per tap pair and phase on every target (an SSE2 register).
typedef float Lanes __attribute__((vector_size(16)));
const int32_t laneCount = 4;

double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int32_t k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// The 4x interpolator, by input sample, oldest first: a Kaiser-windowed sinc over 97 taps cut
// off at the input's Nyquist frequency, each phase scaled to unity gain at DC. Phase 0 is the
// sample itself, since the sinc is zero at every other input sample; phase 2 is symmetric and
// phase 3 is phase 1 backwards, so each pair of samples the same distance either side of the
// interval is summed (and differenced) first, and three multiplies serve the three phases:
// phase 2 from the sums, phases 1 and 3 as the sum and difference of the sums' even part
// and the differences' odd part.
const int32_t halfTaps = tapsPerPhase / 2;
struct Interpolator {
  float middle[halfTaps];  // phase 2
  float even[halfTaps];    // phase 1's taps and its mirror's, half their sum
  float odd[halfTaps];     // half their difference
  // A bound of a refined point over the largest sample magnitude around it: the largest sum
  // of a point's tap magnitudes, plus an eighth of the largest such sum of the change from one
  // point to the next (a vertex rises at most an eighth of that change above its point).
  double quietGain;
};

Interpolator makeInterpolator(void) {
  Interpolator made{};
  const double centre = oversampling * tapsPerPhase / 2.0;
  double phase[oversampling][tapsPerPhase] = {};
  for (int32_t p = 1; p <= 2; ++p) {
    double sum = 0.0;
    for (int32_t back = 0; back < tapsPerPhase; ++back) {
      const int32_t t = oversampling * back + p;
      const double x = (t - centre) / oversampling, edge = (t - centre) / centre;
      const double window = besselI0(kaiserBeta * sqrt(1.0 - edge * edge)) / besselI0(kaiserBeta);
      phase[p][tapsPerPhase - 1 - back] = sin(pi * x) / (pi * x) * window;
      sum += phase[p][tapsPerPhase - 1 - back];
    }
    for (int32_t k = 0; k < tapsPerPhase; ++k) phase[p][k] /= sum;
  }
  for (int32_t k = 0; k < halfTaps; ++k) {
    const int32_t mirror = tapsPerPhase - 1 - k;
    made.middle[k] = (float)phase[2][k];
    made.even[k] = (float)((phase[1][k] + phase[1][mirror]) / 2);
    made.odd[k] = (float)((phase[1][k] - phase[1][mirror]) / 2);
  }
  // The taps as applied, over the interval's samples, with the next frame's sample last.
  double point[oversampling + 1][tapsPerPhase] = {};
  point[0][centreAt] = 1.0;
  point[oversampling][centreAt + 1] = 1.0;
  for (int32_t k = 0; k < halfTaps; ++k) {
    const int32_t mirror = tapsPerPhase - 1 - k;
    point[1][k] = point[3][mirror] = (double)made.even[k] + made.odd[k];
    point[1][mirror] = point[3][k] = (double)made.even[k] - made.odd[k];
    point[2][k] = point[2][mirror] = made.middle[k];
  }
  double largest = 0.0, largestChange = 0.0;
  for (int32_t p = 0; p < oversampling; ++p) {
    double size = 0.0, change = 0.0;
    for (int32_t k = 0; k < tapsPerPhase; ++k) {
      size += fabs(point[p][k]);
      change += fabs(point[p + 1][k] - point[p][k]);
    }
    largest = std::max(largest, size);
    largestChange = std::max(largestChange, change);
  }
  // A millionth more, for the rounding of the float sums.
  made.quietGain = (largest + largestChange / 8) * (1.0 + 1e-6);
  return made;
}

const Interpolator interpolator = makeInterpolator();

// Through a pointer, not returned: a vector returned by value would change the ABI on
// targets without SSE (i686's baseline), where GCC lowers the lanes to scalars.
void loadLanes(Lanes* lanes, const float* at) { memcpy(lanes, at, sizeof *lanes); }

// Eight lanes where the processor has AVX (chosen at run time, as the leveller's kernels are):
// the same multiplies and adds in the same order lane by lane, so the same peaks to the bit.
typedef float WideLanes __attribute__((vector_size(32)));
const int32_t widestLanes = 8;  // the spare room that `planar` and `peaks` keep past a chunk

// peaks[i], for each of the chunk's `frames` frames: the true peak, over every channel, of
// the interval after the frame interpolatorDelay frames before it, sizeof(Vector) / 4
// frames side by side. First the three interpolated points of every interval (and of the one
// before the chunk's first, for its last point; the history holds its samples); then, of the
// interval's four points (the sample and those three), the largest: where it is larger than
// its neighbours (the point before the sample is the last of the interval before), the
// vertex of the parabola through the three. Only the largest is refined, so one division
// serves the four; and only where some point of the chunk exceeds `refineAbove` / 1.25 (a
// vertex lies within half a step of its point, so it rises at most a quarter of the largest
// point above it): peaks that cannot exceed `refineAbove` are the largest points. Inlined
// into each caller, so that the wide form is compiled for AVX.
template <typename Vector>
__attribute__((always_inline)) inline void peaksOfChunk(TruePeakDetector* detector, int32_t frames,
                                                        float refineAbove) {
  const int32_t width = (int32_t)(sizeof(Vector) / sizeof(float));
  const size_t stride = (size_t)detector->pointsStride;
  Vector largest = {};
  for (int32_t channel = 0; channel < detector->channels; ++channel) {
    // From the frame before the chunk's first: samples[-1] is the history's oldest.
    const float* samples = &detector->planar[(size_t)channel * (size_t)detector->planarStride + 1];
    float* points = &detector->points[(size_t)channel * 3 * stride];
    for (int32_t at = -1; at < frames; at += width) {
      Vector p2 = {}, even = {}, odd = {};
      // Unrolled, so that the taps are constants beside the multiplies and no count is kept.
#pragma GCC unroll 12
      for (int32_t k = 0; k < halfTaps; ++k) {
        Vector x, mirror;
        memcpy(&x, samples + at + k, sizeof x);
        memcpy(&mirror, samples + at + tapsPerPhase - 1 - k, sizeof mirror);
        const Vector sum = x + mirror, difference = x - mirror;
        p2 += sum * interpolator.middle[k];
        even += sum * interpolator.even[k];
        odd += difference * interpolator.odd[k];
      }
      const Vector p1 = even + odd, p3 = even - odd;
      Vector y0;
      memcpy(&y0, samples + at + centreAt, sizeof y0);
      const Vector m0 = y0 < 0 ? -y0 : y0, m1 = p1 < 0 ? -p1 : p1, m2 = p2 < 0 ? -p2 : p2, m3 = p3 < 0 ? -p3 : p3;
      const Vector m01 = m0 > m1 ? m0 : m1, m23 = m2 > m3 ? m2 : m3, m = m01 > m23 ? m01 : m23;
      largest = largest > m ? largest : m;
      memcpy(points + 1 + at, &p1, sizeof p1);
      memcpy(points + stride + 1 + at, &p2, sizeof p2);
      memcpy(points + 2 * stride + 1 + at, &p3, sizeof p3);
    }
  }
  float coarse = 0.0f;
  for (int32_t lane = 0; lane < width; ++lane) coarse = std::max(coarse, largest[lane]);
  const bool refine = 1.25f * coarse > refineAbove;
  for (int32_t at = 0; at < frames; at += width) {
    Vector peak = {};
    for (int32_t channel = 0; channel < detector->channels; ++channel) {
      const float* samples = &detector->planar[(size_t)channel * (size_t)detector->planarStride + 1];
      const float* points = &detector->points[(size_t)channel * 3 * stride];
      Vector before, y0, y1, y2, y3, after;
      memcpy(&before, points + 2 * stride + at, sizeof before);
      memcpy(&y0, samples + at + centreAt, sizeof y0);
      memcpy(&y1, points + 1 + at, sizeof y1);
      memcpy(&y2, points + stride + 1 + at, sizeof y2);
      memcpy(&y3, points + 2 * stride + 1 + at, sizeof y3);
      memcpy(&after, samples + at + centreAt + 1, sizeof after);
      const Vector m0 = y0 < 0 ? -y0 : y0, m1 = y1 < 0 ? -y1 : y1, m2 = y2 < 0 ? -y2 : y2, m3 = y3 < 0 ? -y3 : y3;
      // The largest point and its neighbours, lane by lane (vector compares select).
      Vector a = before, b = y0, c = y1, m = m0;
      a = m1 > m ? y0 : a;
      b = m1 > m ? y1 : b;
      c = m1 > m ? y2 : c;
      m = m1 > m ? m1 : m;
      a = m2 > m ? y1 : a;
      b = m2 > m ? y2 : b;
      c = m2 > m ? y3 : c;
      m = m2 > m ? m2 : m;
      a = m3 > m ? y2 : a;
      b = m3 > m ? y3 : b;
      c = m3 > m ? after : c;
      m = m3 > m ? m3 : m;
      if (!refine) {
        peak = peak > m ? peak : m;
        continue;
      }
      const Vector bend = b + b - a - c, curvature = bend < 0 ? -bend : bend, slope = c - a;
      const Vector rise = slope * slope / (curvature > 0 ? 8 * curvature : curvature + 1);
      const Vector ma = a < 0 ? -a : a, mc = c < 0 ? -c : c;
      const Vector extreme = m >= ma && m >= mc && curvature > 0 ? m + rise : m;
      peak = peak > extreme ? peak : extreme;
    }
    memcpy(&detector->peaks[(size_t)at], &peak, sizeof peak);
  }
}

__attribute__((target("avx"))) void chunkPeaksWide(TruePeakDetector* detector, int32_t frames,
                                                   float refineAbove) {
  peaksOfChunk<WideLanes>(detector, frames, refineAbove);
}

void chunkPeaks(TruePeakDetector* detector, int32_t frames, float refineAbove) {
  if (detector->wideLanes)
    chunkPeaksWide(detector, frames, refineAbove);
  else
    peaksOfChunk<Lanes>(detector, frames, refineAbove);
}

void startDetector(TruePeakDetector* detector, int32_t channels) {
  *detector = TruePeakDetector{};
  detector->channels = channels < maxChannels ? channels : maxChannels;
  // A whole number of groups of eight, plus room for the last group's reads past the end.
  detector->planarStride = historyFrames + limiterChunkFrames + widestLanes + tapsPerPhase;
  detector->planar.assign((size_t)detector->channels * (size_t)detector->planarStride, 0.0f);
  detector->pointsStride = limiterChunkFrames + 2 * widestLanes;
  detector->points.assign((size_t)detector->channels * 3 * (size_t)detector->pointsStride, 0.0f);
  detector->peaks.assign((size_t)limiterChunkFrames + widestLanes, 0.0f);
  __builtin_cpu_init();
  detector->wideLanes = __builtin_cpu_supports("avx");
}

// A chunk of `frames` interleaved frames (at most limiterChunkFrames) after the history, the
// last chunk's tail kept as the history.
void loadDetector(TruePeakDetector* detector, const float* in, int32_t frames) {
  const int32_t channels = detector->channels, stride = detector->planarStride;
  float* left = detector->planar.data();
  float* right = left + stride;
  for (int32_t channel = 0; channel < channels; ++channel) {
    float* samples = left + (size_t)channel * (size_t)stride;
    memmove(samples, samples + detector->planarFrames, sizeof(float) * historyFrames);
  }
  // Stereo in one pass over the frames.
  if (channels == 2) {
    for (int32_t i = 0; i < frames; ++i) {
      left[historyFrames + i] = in[2 * i];
      right[historyFrames + i] = in[2 * i + 1];
    }
  } else {
    memcpy(left + historyFrames, in, sizeof(float) * (size_t)frames);
  }
  detector->planarFrames = frames;
}

// gains[i] for the chunk's `frames` frames, from their peaks: the required gain, its minimum
// over the window, the release and the average. The state is held in locals for the loop
// (stores through the state's arrays could otherwise alias its fields, and each frame would
// wait on memory), and written back at the end.
void chunkGains(TruePeakLimiter* limiter, int32_t frames) {
  const double ceiling = limiter->ceiling, keep = 1.0 - limiter->releaseStep;
  const double share = limiter->windowShare;
  const int32_t size = limiter->windowFrames;
  const float* peaks = limiter->detector.peaks.data();
  float* gains = limiter->gains.data();
  double* envelope = limiter->envelope.data();
  int64_t* minimumFrame = limiter->minimumFrame.data();
  double* minimumGain = limiter->minimumGain.data();
  int32_t head = limiter->minimumHead, count = limiter->minimumCount, slot = limiter->envelopeAt;
  int64_t atUnity = limiter->framesAtUnity;
  const int64_t first = limiter->framesIn;
  double previousPeak = limiter->previousPeak, envelopeSum = limiter->envelopeSum;
  // The release as the depth of the cut, 1 - envelope: so that each frame's step back to 1
  // is one multiply, the shortest chain from frame to frame.
  double cut = 1.0 - limiter->released;
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t frame = first + i;
    const double peak = peaks[i];
    const double around = peak > previousPeak ? peak : previousPeak;
    previousPeak = peak;
    const double required = around > ceiling ? ceiling / around : 1.0;
    // The running minimum: a deque of (frame, gain) with rising gains, in a ring of `size`.
    // The window is the last `size` frames: the oldest leaves before the newest comes in.
    if (count > 0 && minimumFrame[head] <= frame - size) {
      head = head + 1 == size ? 0 : head + 1;
      --count;
    }
    while (count > 0) {
      const int32_t last = head + count - 1 >= size ? head + count - 1 - size : head + count - 1;
      if (minimumGain[last] < required) break;
      --count;
    }
    const int32_t newest = head + count >= size ? head + count - size : head + count;
    minimumFrame[newest] = frame;
    minimumGain[newest] = required;
    ++count;
    const double held = minimumGain[head];
    cut *= keep;
    if (cut < unityEpsilon) cut = 0.0;
    cut = 1.0 - held > cut ? 1.0 - held : cut;
    const double released = 1.0 - cut;
    atUnity = cut == 0.0 ? atUnity + 1 : 0;
    envelopeSum += released - envelope[slot];
    envelope[slot] = released;
    // The running sum gathers rounding; it is summed afresh once per window (in four
    // partial sums, so that the adds do not wait on each other).
    if (slot == size - 1) {
      double sums[4] = {};
      int32_t at = 0;
      for (; at + 4 <= size; at += 4)
        for (int32_t k = 0; k < 4; ++k) sums[k] += envelope[at + k];
      for (; at < size; ++at) sums[0] += envelope[at];
      envelopeSum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }
    slot = slot + 1 == size ? 0 : slot + 1;
    const double average = envelopeSum * share;
    gains[i] = (float)(average < 1.0 ? average : 1.0);
  }
  limiter->minimumHead = head;
  limiter->minimumCount = count;
  limiter->envelopeAt = slot;
  limiter->framesAtUnity = atUnity;
  limiter->envelopeSum = envelopeSum;
  limiter->previousPeak = previousPeak;
  limiter->released = 1.0 - cut;
}

// Whether the chunk can be delayed as it is: the envelope has been at 1 for a whole window
// (so the window and the average hold only 1), and no interval that its samples and the
// history before them make can reach the ceiling.
bool quietChunk(const TruePeakLimiter* limiter, int32_t frames) {
  if (limiter->framesAtUnity < limiter->windowFrames || limiter->previousPeak > limiter->quietBound)
    return false;
  // Four lanes at a time (a max chain frame by frame would cost more than the interpolator),
  // the rest one by one.
  Lanes largest = {};
  float rest = 0.0f;
  const int32_t length = historyFrames + frames, whole = length / laneCount * laneCount;
  for (int32_t channel = 0; channel < limiter->channels; ++channel) {
    const float* samples = &limiter->detector.planar[(size_t)channel * (size_t)limiter->detector.planarStride];
    for (int32_t i = 0; i < whole; i += laneCount) {
      Lanes value;
      loadLanes(&value, samples + i);
      value = value < 0 ? -value : value;
      largest = largest > value ? largest : value;
    }
    for (int32_t i = whole; i < length; ++i) rest = std::max(rest, fabsf(samples[i]));
  }
  for (int32_t lane = 0; lane < laneCount; ++lane) rest = std::max(rest, largest[lane]);
  return rest <= limiter->quietBound;
}

// Whether the chunk, its peaks measured, asks for no reduction: the envelope has been at 1
// for a whole window, and no interval of the chunk's (nor the one before) is over the ceiling.
bool atUnityUnderCeiling(const TruePeakLimiter* limiter, int32_t frames) {
  if (limiter->framesAtUnity < limiter->windowFrames || limiter->previousPeak > limiter->ceiling)
    return false;
  Lanes largest = {};
  const int32_t whole = frames / laneCount * laneCount;
  for (int32_t i = 0; i < whole; i += laneCount) {
    Lanes value;
    loadLanes(&value, &limiter->detector.peaks[(size_t)i]);
    largest = largest > value ? largest : value;
  }
  float rest = 0.0f;
  for (int32_t i = whole; i < frames; ++i) rest = std::max(rest, limiter->detector.peaks[(size_t)i]);
  for (int32_t lane = 0; lane < laneCount; ++lane) rest = std::max(rest, largest[lane]);
  return rest <= limiter->ceiling;
}

// The state that the long way would leave after a chunk at gain 1 whose last interval's
// peak is `lastPeak`: a minimum and an envelope of 1 (the envelope's ring holds only 1
// already).
void passUnityChunk(TruePeakLimiter* limiter, int32_t frames, double lastPeak) {
  limiter->minimumHead = 0;
  limiter->minimumCount = 1;
  limiter->minimumFrame[0] = limiter->framesIn + frames - 1;
  limiter->minimumGain[0] = 1.0;
  limiter->framesAtUnity += frames;
  limiter->envelopeSum = limiter->windowFrames;
  limiter->previousPeak = lastPeak;
}

// One chunk of `frames` frames (at most limiterChunkFrames) from `in`; the frames of the
// latency ago into `out`, those of them that are of the stream; returns how many.
int32_t limitChunk(TruePeakLimiter* limiter, const float* in, int32_t frames, float* out) {
  const int32_t channels = limiter->channels;
  loadDetector(&limiter->detector, in, frames);
  const size_t held = (size_t)limiter->latencyFrames * (size_t)channels;
  const size_t count = (size_t)frames * (size_t)channels;
  float* delay = limiter->delay.data();
  memcpy(delay + held, in, sizeof(float) * count);
  // Frames before the stream's first (the delay's initial silence) do not go out.
  const int64_t early = std::max<int64_t>(0, std::min<int64_t>(frames, limiter->latencyFrames - limiter->framesIn));
  const size_t skipped = (size_t)early * (size_t)channels;
  // Gain 1 throughout, judged first on the samples (no interpolation needed), then on the
  // interpolated peaks; else the gains frame by frame.
  bool unity = quietChunk(limiter, frames);
  // A quiet chunk's last interval peaks at most at the bound, which asks for no reduction.
  double lastPeak = limiter->quietBound;
  if (!unity) {
    // Peaks at or under the ceiling all ask for gain 1: only those above need refining.
    chunkPeaks(&limiter->detector, frames, (float)limiter->ceiling);
    unity = atUnityUnderCeiling(limiter, frames);
    lastPeak = limiter->detector.peaks[(size_t)frames - 1];
  }
  if (unity) {
    passUnityChunk(limiter, frames, lastPeak);
    memcpy(out, delay + skipped, sizeof(float) * (count - skipped));
  } else {
    chunkGains(limiter, frames);
    for (int32_t i = (int32_t)early; i < frames; ++i)
      for (int32_t channel = 0; channel < channels; ++channel)
        out[(size_t)(i - early) * channels + channel] = delay[(size_t)i * channels + channel] * limiter->gains[(size_t)i];
  }
  memmove(delay, delay + count, sizeof(float) * held);
  limiter->framesIn += frames;
  return frames - (int32_t)early;
}

}  // namespace

double limiterQuietPeak(double ceilingDbtp) {
  return pow(10.0, (ceilingDbtp - ceilingMarginDb) / 20.0) / interpolator.quietGain;
}

void startLimiter(TruePeakLimiter* limiter, int32_t channels, int32_t sampleRate,
                  double ceilingDbtp) {
  *limiter = TruePeakLimiter{};
  limiter->channels = channels < maxChannels ? channels : maxChannels;
  limiter->ceiling = pow(10.0, (ceilingDbtp - ceilingMarginDb) / 20.0);
  limiter->quietBound = limiterQuietPeak(ceilingDbtp);
  limiter->releaseStep = 1.0 - exp(-1000.0 / (limiterReleaseMs * sampleRate));
  const int32_t lookahead = (int32_t)lround(limiterLookaheadMs * sampleRate / 1000.0);
  limiter->windowFrames = (lookahead > 0 ? lookahead : 1) + 1;
  limiter->windowShare = 1.0 / limiter->windowFrames;
  limiter->latencyFrames = limiter->windowFrames - 1 + interpolatorDelay;
  startDetector(&limiter->detector, channels);
  limiter->gains.assign((size_t)limiterChunkFrames, 1.0f);
  limiter->minimumFrame.assign((size_t)limiter->windowFrames, 0);
  limiter->minimumGain.assign((size_t)limiter->windowFrames, 1.0);
  limiter->envelope.assign((size_t)limiter->windowFrames, 1.0);
  limiter->envelopeSum = limiter->windowFrames;
  limiter->delay.assign((size_t)(limiter->latencyFrames + limiterChunkFrames) * (size_t)limiter->channels, 0.0f);
}

int32_t limitFrames(TruePeakLimiter* limiter, const float* in, int32_t frames, float* out) {
  // Out trails in by the latency, and each chunk is copied in before its output is written,
  // so in place is safe.
  int32_t written = 0;
  for (int32_t at = 0; at < frames;) {
    const int32_t chunk = std::min(frames - at, limiterChunkFrames);
    written += limitChunk(limiter, in + (size_t)at * limiter->channels, chunk,
                          out + (size_t)written * limiter->channels);
    at += chunk;
  }
  return written;
}

int32_t flushLimiter(TruePeakLimiter* limiter, float* out) {
  // What follows the stream is silence: it pushes the held frames out (of a stream shorter
  // than the latency, only its own: the delay's initial silence never goes out).
  const std::vector<float> silence((size_t)limiter->latencyFrames * (size_t)limiter->channels, 0.0f);
  return limitFrames(limiter, silence.data(), limiter->latencyFrames, out);
}

void startTruePeakMeter(TruePeakMeter* meter, int32_t channels, int64_t countFrom,
                        int64_t countUntil) {
  *meter = TruePeakMeter{};
  startDetector(&meter->detector, channels);
  meter->countFrom = countFrom;
  meter->countUntil = countUntil;
}

void addTruePeakFrames(TruePeakMeter* meter, const float* in, int32_t frames) {
  const int32_t channels = meter->detector.channels;
  for (int32_t at = 0; at < frames; at += limiterChunkFrames) {
    const int32_t chunk = std::min(frames - at, limiterChunkFrames);
    loadDetector(&meter->detector, in + (size_t)at * (size_t)channels, chunk);
    // Peaks that cannot exceed the largest so far cannot change it.
    chunkPeaks(&meter->detector, chunk, meter->peak);
    // peaks[i] is the interval after frame framesIn + i - interpolatorDelay.
    const int64_t first = meter->framesIn - interpolatorDelay;
    const int64_t from = std::max<int64_t>(0, meter->countFrom - first);
    // (countUntil may be INT64_MAX, a stream's: framesIn is taken off before the delay is added.)
    const int64_t left = meter->countUntil - meter->framesIn;
    const int64_t until = left >= chunk - interpolatorDelay ? chunk : left + interpolatorDelay;
    float peak = meter->peak;
    for (int64_t i = from; i < until; ++i) peak = std::max(peak, meter->detector.peaks[(size_t)i]);
    meter->peak = peak;
    meter->framesIn += chunk;
  }
}

double finishTruePeakMeter(TruePeakMeter* meter) {
  const std::vector<float> silence((size_t)interpolatorDelay * (size_t)meter->detector.channels, 0.0f);
  addTruePeakFrames(meter, silence.data(), interpolatorDelay);
  return meter->peak;
}
