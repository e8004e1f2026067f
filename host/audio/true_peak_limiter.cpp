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
const int32_t tapsPerPhase = 12;                     // 49 taps: 12 per phase, centre at 24
const int32_t interpolatorDelay = tapsPerPhase / 2;  // frames from a sample to its phase 0
const int32_t historyFrames = tapsPerPhase - 1;      // kept from one chunk to the next
const int32_t maxChannels = 2;
// The meters that judge the output (libebur128, ffmpeg) interpolate with filters of their own,
// which read up to a tenth of a dB above ours (ffmpeg's, resampling to 192 kHz, on music);
// the limiter aims this far below.
const double ceilingMarginDb = 0.2;
// A released envelope this close to 1 (-0.000009 dB) is 1: the way back ends.
const double unityEpsilon = 1e-6;

// Four floats as one: GCC's and clang's vector extension, so that four frames take one
// multiply-add per tap and phase on every target (an SSE2 register).
typedef float Lanes __attribute__((vector_size(16)));
const int32_t laneCount = 4;

// The 4x interpolator, by phase (1 to 3) and input sample, oldest first: a windowed sinc
// (Hann window over 49 taps, cut off at the input's Nyquist frequency: the usual BS.1770
// meter's filter, so that the limiter hears the peaks that such a meter reads), each phase
// scaled to unity gain at DC. Phase 0 is the sample itself, since the sinc is zero at every
// other input sample.
struct Interpolator {
  float taps[oversampling][tapsPerPhase];
  double largestAbsSum;  // of any phase: how far an interpolated point can exceed the samples
};

Interpolator makeInterpolator(void) {
  Interpolator made{};
  const int32_t length = oversampling * tapsPerPhase + 1;
  const double centre = (length - 1) / 2.0;
  made.largestAbsSum = 1.0;
  for (int32_t phase = 1; phase < oversampling; ++phase) {
    double taps[tapsPerPhase], sum = 0.0, absSum = 0.0;
    for (int32_t back = 0; back < tapsPerPhase; ++back) {
      const int32_t t = oversampling * back + phase;
      const double x = (t - centre) / oversampling;
      const double window = 0.5 - 0.5 * cos(2 * pi * t / (length - 1));
      taps[back] = sin(pi * x) / (pi * x) * window;
      sum += taps[back];
    }
    for (int32_t back = 0; back < tapsPerPhase; ++back) {
      made.taps[phase][tapsPerPhase - 1 - back] = (float)(taps[back] / sum);
      absSum += fabs(taps[back] / sum);
    }
    if (absSum > made.largestAbsSum) made.largestAbsSum = absSum;
  }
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
// the interval after the frame interpolatorDelay frames before it (that frame's samples and
// the three interpolated points after them), sizeof(Vector) / 4 frames side by side.
// Inlined into each caller, so that the wide form is compiled for AVX.
template <typename Vector>
__attribute__((always_inline)) inline void peaksOfChunk(TruePeakLimiter* limiter, int32_t frames) {
  const int32_t width = (int32_t)(sizeof(Vector) / sizeof(float));
  for (int32_t at = 0; at < frames; at += width) {
    Vector peak = {};
    for (int32_t channel = 0; channel < limiter->channels; ++channel) {
      const float* oldest = &limiter->planar[(size_t)channel * (size_t)limiter->planarStride + (size_t)at];
      Vector p1 = {}, p2 = {}, p3 = {};
      // Unrolled, so that the taps are constants beside the multiplies and no count is kept.
#pragma GCC unroll 12
      for (int32_t i = 0; i < tapsPerPhase; ++i) {
        Vector x;
        memcpy(&x, oldest + i, sizeof x);
        p1 += x * interpolator.taps[1][i];
        p2 += x * interpolator.taps[2][i];
        p3 += x * interpolator.taps[3][i];
      }
      Vector p0;
      memcpy(&p0, oldest + (tapsPerPhase - 1 - interpolatorDelay), sizeof p0);
      // The largest magnitude of the four phases (vector compares select lane by lane).
      p0 = p0 < 0 ? -p0 : p0;
      p1 = p1 < 0 ? -p1 : p1;
      p2 = p2 < 0 ? -p2 : p2;
      p3 = p3 < 0 ? -p3 : p3;
      p0 = p0 > p1 ? p0 : p1;
      p2 = p2 > p3 ? p2 : p3;
      p0 = p0 > p2 ? p0 : p2;
      peak = peak > p0 ? peak : p0;
    }
    memcpy(&limiter->peaks[(size_t)at], &peak, sizeof peak);
  }
}

__attribute__((target("avx"))) void chunkPeaksWide(TruePeakLimiter* limiter, int32_t frames) {
  peaksOfChunk<WideLanes>(limiter, frames);
}

void chunkPeaks(TruePeakLimiter* limiter, int32_t frames) {
  if (limiter->wideLanes)
    chunkPeaksWide(limiter, frames);
  else
    peaksOfChunk<Lanes>(limiter, frames);
}

// gains[i] for the chunk's `frames` frames, from their peaks: the required gain, its minimum
// over the window, the release and the average. The state is held in locals for the loop
// (stores through the state's arrays could otherwise alias its fields, and each frame would
// wait on memory), and written back at the end.
void chunkGains(TruePeakLimiter* limiter, int32_t frames) {
  const double ceiling = limiter->ceiling, keep = 1.0 - limiter->releaseStep;
  const double share = limiter->windowShare;
  const int32_t size = limiter->windowFrames;
  const float* peaks = limiter->peaks.data();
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
    const float* samples = &limiter->planar[(size_t)channel * (size_t)limiter->planarStride];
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
    loadLanes(&value, &limiter->peaks[(size_t)i]);
    largest = largest > value ? largest : value;
  }
  float rest = 0.0f;
  for (int32_t i = whole; i < frames; ++i) rest = std::max(rest, limiter->peaks[(size_t)i]);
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
  const int32_t channels = limiter->channels, stride = limiter->planarStride;
  float* left = limiter->planar.data();
  float* right = left + stride;
  for (int32_t channel = 0; channel < channels; ++channel) {
    float* samples = left + (size_t)channel * (size_t)stride;
    memmove(samples, samples + limiter->planarFrames, sizeof(float) * historyFrames);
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
  limiter->planarFrames = frames;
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
    chunkPeaks(limiter, frames);
    unity = atUnityUnderCeiling(limiter, frames);
    lastPeak = limiter->peaks[(size_t)frames - 1];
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
  return pow(10.0, (ceilingDbtp - ceilingMarginDb) / 20.0) / interpolator.largestAbsSum;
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
  // A whole number of groups of four, plus room for the last group's reads past the end.
  limiter->planarStride = historyFrames + limiterChunkFrames + widestLanes + tapsPerPhase;
  limiter->planar.assign((size_t)limiter->channels * (size_t)limiter->planarStride, 0.0f);
  limiter->planarFrames = 0;
  limiter->peaks.assign((size_t)limiterChunkFrames + widestLanes, 0.0f);
  __builtin_cpu_init();
  limiter->wideLanes = __builtin_cpu_supports("avx");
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
