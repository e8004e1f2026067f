// The stage after the DSP (ceiling_stage.h): PCM to float with the gain, the limiter, float
// back to PCM. Runs on the thread of the stream it belongs to.
#include "ceiling_stage.h"

#include <math.h>
#include <string.h>

#include "pcm16_rounding.h"

namespace {

const uint32_t ditherSeed = 0x6C078965u;  // fixed: two renders of one file are the same bytes

// The generator's state `steps` steps on from `state`, in log2(steps) compositions of its
// affine step x -> a x + c (mod 2^32): a part's dither starts where the whole stream's is.
uint32_t skipAhead(uint32_t state, uint64_t steps) {
  uint32_t multiplier = 1664525u, increment = 1013904223u;  // one step, then squared
  uint32_t totalMultiplier = 1u, totalIncrement = 0u;
  for (; steps; steps >>= 1) {
    if (steps & 1) {
      totalMultiplier *= multiplier;
      totalIncrement = totalIncrement * multiplier + increment;
    }
    increment *= multiplier + 1u;
    multiplier *= multiplier;
  }
  return totalMultiplier * state + totalIncrement;
}

// A part's limiter, started this long before its seam, is in the state of the whole stream's
// there: its release (the cut back to 1, 150 ms a time constant) has then either met the same
// attack as the whole stream's or reached 1 (it ends at 1e-6, 14 time constants, 2.1 s), and
// the window, the average and the interpolator's history hold only frames after the start.
// The start lies on the limiter's window grid counted from the stream's first frame, so that
// its average is summed afresh at the same frames. The test of the trial's parts holds it.
const double settleMs = 20 * limiterReleaseMs;

// Triangular noise of one step's peak either way: the sum of two uniform values.
double tpdf(uint32_t* state) {
  double sum = 0.0;
  for (int i = 0; i < 2; ++i) {
    *state = *state * 1664525u + 1013904223u;
    sum += (double)(*state >> 8) / 16777216.0 - 0.5;
  }
  return sum;
}

// Four values as one (GCC's and clang's vector extension): the conversions vectorise on
// every target and at -O2, whose cost model leaves these loops scalar otherwise.
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
typedef int16_t Shorts __attribute__((vector_size(8)));
const size_t lanes = 4;

// Scaled to PCM steps, dithered or not, clipped and rounded by the one rule (pcm16_rounding.h;
// 8-bit steps as 16-bit ones, then offset to unsigned). Four at a time, then the rest one by
// one, by the same float operations, so that the result is the same either way.
template <typename Sample, int offset, bool dithered>
void roundInto(const float* in, const float* noise, size_t count, float scale, float low,
               float high, Sample* out) {
  const Floats lowest = {low, low, low, low}, highest = {high, high, high, high};
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    Floats value;
    memcpy(&value, in + i, sizeof value);
    value *= scale;
    if (dithered) {
      Floats added;
      memcpy(&added, noise + i, sizeof added);
      value += added;
    }
    value = value < lowest ? lowest : value;
    value = value > highest ? highest : value;
    Ints rounded;
    roundStepLanesHalfUp(value, &rounded);
    rounded += offset;
    for (size_t lane = 0; lane < lanes; ++lane) out[i + lane] = (Sample)rounded[lane];
  }
  for (; i < count; ++i) {
    float value = in[i] * scale + (dithered ? noise[i] : 0.0f);
    value = value < low ? low : value;
    value = value > high ? high : value;
    out[i] = (Sample)(roundStepsHalfUp(value) + offset);
  }
}

// Frames of the stream in float times `gain` (1.0 = full scale).
void pcmToScaledFloat(const PcmFormat& format, const void* pcm, int32_t frames, float gain,
                      float* out) {
  const size_t count = (size_t)frames * (size_t)format.channels;
  if (format.bitsPerSample == 8) {
    const float scale = gain / 128;
    for (size_t i = 0; i < count; ++i) out[i] = (float)((int32_t)((const uint8_t*)pcm)[i] - 128) * scale;
    return;
  }
  const int16_t* values = (const int16_t*)pcm;
  const float scale = gain / 32768;
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    Shorts four;
    memcpy(&four, values + i, sizeof four);
    const Floats scaled = __builtin_convertvector(four, Floats) * scale;
    memcpy(out + i, &scaled, sizeof scaled);
  }
  for (; i < count; ++i) out[i] = (float)values[i] * scale;
}

void floatToPcm(CeilingStage* stage, const float* in, int32_t frames, void* pcm) {
  const size_t count = (size_t)frames * (size_t)stage->format.channels;
  const float* noise = nullptr;
  if (stage->dither) {
    stage->noise.resize(count);
    for (size_t i = 0; i < count; ++i) stage->noise[i] = (float)tpdf(&stage->ditherState);
    noise = stage->noise.data();
  }
  if (stage->format.bitsPerSample == 8 && noise)
    roundInto<uint8_t, 128, true>(in, noise, count, 128.0f, -128.0f, 127.0f, (uint8_t*)pcm);
  else if (stage->format.bitsPerSample == 8)
    roundInto<uint8_t, 128, false>(in, noise, count, 128.0f, -128.0f, 127.0f, (uint8_t*)pcm);
  else if (noise)
    roundInto<int16_t, 0, true>(in, noise, count, 32768.0f, -32768.0f, 32767.0f, (int16_t*)pcm);
  else
    roundInto<int16_t, 0, false>(in, noise, count, 32768.0f, -32768.0f, 32767.0f, (int16_t*)pcm);
}

}  // namespace

void pcmToFloat(const PcmFormat& format, const void* pcm, int32_t frames, float* out) {
  pcmToScaledFloat(format, pcm, frames, 1.0f, out);
}

void startCeilingStage(CeilingStage* stage, const PcmFormat& format, double gain,
                       double ceilingDbtp, bool dither) {
  startCeilingStageAt(stage, format, gain, ceilingDbtp, dither, 0);
}

void startCeilingStageAt(CeilingStage* stage, const PcmFormat& format, double gain,
                         double ceilingDbtp, bool dither, int64_t firstFrame) {
  *stage = CeilingStage{};
  stage->format = format;
  stage->gain = gain;
  stage->dither = dither;
  // Two steps per sample (tpdf), every sample of every frame before the first.
  stage->ditherState = skipAhead(ditherSeed, 2u * (uint64_t)firstFrame * (uint64_t)format.channels);
  startLimiter(&stage->limiter, format.channels, format.sampleRate, ceilingDbtp);
}

int64_t ceilingStageSettledFrom(const CeilingStage* stage, int64_t seam) {
  const int64_t window = stage->limiter.windowFrames;
  const int64_t from = seam - (int64_t)(settleMs * stage->format.sampleRate / 1000.0);
  return from <= 0 ? 0 : from / window * window;
}

int32_t runCeilingStage(CeilingStage* stage, void* pcm, int32_t frames) {
  const size_t count = (size_t)frames * (size_t)stage->format.channels;
  if (stage->samples.size() < count) stage->samples.resize(count);
  float* samples = stage->samples.data();
  pcmToScaledFloat(stage->format, pcm, frames, (float)stage->gain, samples);
  const int32_t out = limitFrames(&stage->limiter, samples, frames, samples);
  floatToPcm(stage, samples, out, pcm);
  return out;
}

int32_t flushCeilingStage(CeilingStage* stage, void* pcm) {
  const size_t count = (size_t)stage->limiter.latencyFrames * (size_t)stage->format.channels;
  if (stage->samples.size() < count) stage->samples.resize(count);
  const int32_t out = flushLimiter(&stage->limiter, stage->samples.data());
  floatToPcm(stage, stage->samples.data(), out, pcm);
  return out;
}

int32_t ceilingStageLatencyFrames(const CeilingStage* stage) { return stage->limiter.latencyFrames; }
