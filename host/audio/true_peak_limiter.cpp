// The look-ahead true-peak limiter (true_peak_limiter.h): interpolator, running minimum,
// release and moving average, frame by frame, with a short way through for stretches that
// cannot reach the ceiling while the gain is at 1 (most of any programme: a plain delay).
// Runs on the thread of the stream's stage.
#include "true_peak_limiter.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

const double pi = 3.14159265358979323846;  // M_PI is not standard C++
const int32_t oversampling = 4;
const int32_t tapsPerPhase = 12;                     // 49 taps: 12 per phase, centre at 24
const int32_t interpolatorDelay = tapsPerPhase / 2;  // frames from a sample to its phase 0
const int32_t maxChannels = 2;
// The meters that judge the output (libebur128, ffmpeg) interpolate with filters of their own,
// which read up to a tenth of a dB above ours (ffmpeg's, resampling to 192 kHz, on music);
// the limiter aims this far below.
const double ceilingMarginDb = 0.2;
// A released envelope this close to 1 (-0.000009 dB) is 1: the way back ends.
const double unityEpsilon = 1e-6;
const int32_t stretchFrames = 64;  // the short way is judged per stretch of this many frames

// The 4x interpolator, by input sample (oldest first) and then phase, so that the four
// phases are summed side by side: a windowed sinc (Hann window over 49 taps, cut off at the
// input's Nyquist frequency: the usual BS.1770 meter's filter, so that the limiter hears the
// peaks that such a meter reads), each phase scaled to unity gain at DC. Phase 0 is the sample
// itself, since the sinc is zero at every other input sample.
// Four floats summed as one: GCC's and clang's vector extension, so that the four phases take
// one multiply-add per tap on every target.
typedef float Phases __attribute__((vector_size(16)));

struct Interpolator {
  Phases taps[tapsPerPhase];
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
      made.taps[tapsPerPhase - 1 - back][phase] = (float)(taps[back] / sum);
      absSum += fabs(taps[back] / sum);
    }
    if (absSum > made.largestAbsSum) made.largestAbsSum = absSum;
  }
  made.taps[tapsPerPhase - 1 - interpolatorDelay][0] = 1.0f;
  return made;
}

const Interpolator interpolator = makeInterpolator();

void pushHistory(TruePeakLimiter* limiter, const float* frame) {
  limiter->historyAt = limiter->historyAt + 1 == tapsPerPhase ? 0 : limiter->historyAt + 1;
  for (int32_t channel = 0; channel < limiter->channels; ++channel) {
    float* ring = &limiter->history[(size_t)channel * 2 * tapsPerPhase];
    ring[limiter->historyAt] = ring[limiter->historyAt + tapsPerPhase] = frame[channel];
  }
}

// The true peak of the interval after the frame interpolatorDelay frames back, over every
// channel: that frame's samples and the three interpolated points after them.
double newestIntervalPeak(const TruePeakLimiter* limiter) {
  float peak = 0.0f;
  for (int32_t channel = 0; channel < limiter->channels; ++channel) {
    const float* oldest =
        &limiter->history[(size_t)channel * 2 * tapsPerPhase + (size_t)limiter->historyAt + 1];
    // Four sums side by side, so that the adds do not wait on each other.
    const Phases* taps = interpolator.taps;
    Phases a = oldest[0] * taps[0], b = oldest[1] * taps[1], c = oldest[2] * taps[2],
           d = oldest[3] * taps[3];
    for (int32_t i = 4; i < tapsPerPhase; i += 4) {
      a += oldest[i] * taps[i];
      b += oldest[i + 1] * taps[i + 1];
      c += oldest[i + 2] * taps[i + 2];
      d += oldest[i + 3] * taps[i + 3];
    }
    const Phases total = (a + b) + (c + d);
    const float v0 = fabsf(total[0]), v1 = fabsf(total[1]), v2 = fabsf(total[2]), v3 = fabsf(total[3]);
    const float low = v0 > v1 ? v0 : v1, high = v2 > v3 ? v2 : v3, most = low > high ? low : high;
    peak = most > peak ? most : peak;
  }
  return peak;
}

// Pushes the required gain of the newest frame into the running minimum of the window and
// returns that minimum.
double windowMinimum(TruePeakLimiter* limiter, double gain) {
  const int32_t size = limiter->windowFrames;
  const int64_t frame = limiter->framesIn;
  // The window is the last `size` frames: the oldest leaves before the newest comes in.
  if (limiter->minimumCount > 0 && limiter->minimumFrame[(size_t)limiter->minimumHead] <= frame - size) {
    limiter->minimumHead = limiter->minimumHead + 1 == size ? 0 : limiter->minimumHead + 1;
    --limiter->minimumCount;
  }
  // Slots of the ring past the head, wrapped without a division.
  auto slotAfterHead = [&](int32_t offset) {
    const int32_t slot = limiter->minimumHead + offset;
    return slot >= size ? slot - size : slot;
  };
  while (limiter->minimumCount > 0) {
    if (limiter->minimumGain[(size_t)slotAfterHead(limiter->minimumCount - 1)] < gain) break;
    --limiter->minimumCount;
  }
  const int32_t at = slotAfterHead(limiter->minimumCount);
  limiter->minimumFrame[(size_t)at] = frame;
  limiter->minimumGain[(size_t)at] = gain;
  ++limiter->minimumCount;
  return limiter->minimumGain[(size_t)limiter->minimumHead];
}

// Swaps the newest frame `in` into the delay line; the frame of latencyFrames ago, times
// `gain`, into `out`.
void delayFrame(TruePeakLimiter* limiter, const float* in, float* out, double gain) {
  float* delayed = &limiter->delay[(size_t)limiter->delayAt * (size_t)limiter->channels];
  for (int32_t channel = 0; channel < limiter->channels; ++channel) {
    const float next = in[channel];
    out[channel] = (float)(delayed[channel] * gain);
    delayed[channel] = next;
  }
  limiter->delayAt = limiter->delayAt + 1 == limiter->latencyFrames ? 0 : limiter->delayAt + 1;
  ++limiter->framesIn;
}

// One frame in (`in`), the frame latencyFrames back out (`out`).
void limitOneFrame(TruePeakLimiter* limiter, const float* in, float* out) {
  pushHistory(limiter, in);
  const double peak = newestIntervalPeak(limiter);
  const double around = peak > limiter->previousPeak ? peak : limiter->previousPeak;
  limiter->previousPeak = peak;
  const double required = around > limiter->ceiling ? limiter->ceiling / around : 1.0;

  const double held = windowMinimum(limiter, required);
  double released = limiter->released + (1.0 - limiter->released) * limiter->releaseStep;
  if (released > 1.0 - unityEpsilon) released = 1.0;
  released = held < released ? held : released;
  limiter->released = released;
  limiter->framesAtUnity = released == 1.0 ? limiter->framesAtUnity + 1 : 0;
  const int32_t slot = limiter->envelopeAt;
  limiter->envelopeAt = slot + 1 == limiter->windowFrames ? 0 : slot + 1;
  limiter->envelopeSum += released - limiter->envelope[(size_t)slot];
  limiter->envelope[(size_t)slot] = released;
  // The running sum gathers rounding; it is summed afresh once per window.
  if (slot == limiter->windowFrames - 1) {
    double sum = 0.0;
    for (double value : limiter->envelope) sum += value;
    limiter->envelopeSum = sum;
  }
  const double average = limiter->envelopeSum * limiter->windowShare;
  delayFrame(limiter, in, out, average < 1.0 ? average : 1.0);
}

// Whether the `frames` frames from `in` can be delayed as they are: the envelope has been
// at 1 for a whole window (so the window and the average hold only 1), and no interval that
// they and the taps before them make can reach the ceiling.
bool quietStretch(const TruePeakLimiter* limiter, const float* in, int32_t frames) {
  if (limiter->framesAtUnity < limiter->windowFrames || limiter->previousPeak > limiter->quietBound)
    return false;
  float largest = 0.0f;
  for (size_t i = 0; i < limiter->history.size(); ++i) {
    const float value = fabsf(limiter->history[i]);
    largest = value > largest ? value : largest;
  }
  const size_t count = (size_t)frames * (size_t)limiter->channels;
  for (size_t i = 0; i < count; ++i) {
    const float value = fabsf(in[i]);
    largest = value > largest ? value : largest;
  }
  return largest <= limiter->quietBound;
}

// The short way: the frames go through the delay at gain 1; the state is what the long way
// would leave (a minimum and an envelope of 1, the history of the last frames). `frames` is
// at most the latency, so that `out` (which trails `in` by the latency when they share an
// array) is never read after it is written.
void delayQuietStretch(TruePeakLimiter* limiter, const float* in, int32_t frames, float* out) {
  const size_t channels = (size_t)limiter->channels;
  float held[stretchFrames * maxChannels];
  for (int32_t done = 0; done < frames;) {
    const int32_t piece = std::min(frames - done, limiter->latencyFrames - limiter->delayAt);
    float* ring = &limiter->delay[(size_t)limiter->delayAt * channels];
    const size_t count = (size_t)piece * channels;
    memcpy(held, ring, count * sizeof(float));
    memcpy(ring, in + (size_t)done * channels, count * sizeof(float));
    memcpy(out + (size_t)done * channels, held, count * sizeof(float));
    limiter->delayAt = (limiter->delayAt + piece) % limiter->latencyFrames;
    done += piece;
  }
  for (int32_t i = std::max(0, frames - tapsPerPhase); i < frames; ++i) pushHistory(limiter, in + (size_t)i * channels);
  limiter->framesIn += frames;
  limiter->minimumHead = 0;
  limiter->minimumCount = 1;
  limiter->minimumFrame[0] = limiter->framesIn - 1;
  limiter->minimumGain[0] = 1.0;
  limiter->framesAtUnity += frames;
  limiter->envelopeSum = limiter->windowFrames;
  // The last interval's peak is at most the ceiling, which asks for no reduction either.
  limiter->previousPeak = limiter->quietBound;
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
  limiter->history.assign((size_t)limiter->channels * 2 * tapsPerPhase, 0.0f);
  limiter->minimumFrame.assign((size_t)limiter->windowFrames, 0);
  limiter->minimumGain.assign((size_t)limiter->windowFrames, 1.0);
  limiter->envelope.assign((size_t)limiter->windowFrames, 1.0);
  limiter->envelopeSum = limiter->windowFrames;
  limiter->delay.assign((size_t)limiter->latencyFrames * (size_t)limiter->channels, 0.0f);
}

int32_t limitFrames(TruePeakLimiter* limiter, const float* in, int32_t frames, float* out) {
  const int32_t channels = limiter->channels;
  // Frames go out from latencyFrames on; before that, the first frames only fill the delay.
  int32_t written = 0;
  float frame[maxChannels];
  for (int32_t at = 0; at < frames;) {
    const int32_t stretch = std::min(frames - at, std::min(stretchFrames, limiter->latencyFrames));
    const float* from = in + (size_t)at * channels;
    const bool allOut = limiter->framesIn >= limiter->latencyFrames;
    if (allOut && quietStretch(limiter, from, stretch)) {
      // Out trails in by the latency, so in place is safe.
      delayQuietStretch(limiter, from, stretch, out + (size_t)written * channels);
      written += stretch;
      at += stretch;
      continue;
    }
    for (int32_t i = 0; i < stretch; ++i) {
      const bool delivers = limiter->framesIn >= limiter->latencyFrames;
      limitOneFrame(limiter, from + (size_t)i * channels, frame);
      if (!delivers) continue;
      memcpy(out + (size_t)written * channels, frame, sizeof(float) * (size_t)channels);
      ++written;
    }
    at += stretch;
  }
  return written;
}

int32_t flushLimiter(TruePeakLimiter* limiter, float* out) {
  // What follows the stream is silence: it pushes the held frames out.
  const int64_t real = limiter->framesIn;
  const float silence[maxChannels] = {};
  float frame[maxChannels];
  int32_t written = 0;
  for (int32_t i = 0; i < limiter->latencyFrames; ++i) {
    const int64_t leaving = limiter->framesIn - limiter->latencyFrames;
    limitOneFrame(limiter, silence, frame);
    if (leaving < 0 || leaving >= real) continue;
    memcpy(out + (size_t)written * limiter->channels, frame, sizeof(float) * (size_t)limiter->channels);
    ++written;
  }
  return written;
}
