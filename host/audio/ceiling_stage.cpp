// The stage after the DSP (ceiling_stage.h): PCM to float with the gain, the limiter, float
// back to PCM. Runs on the thread of the stream it belongs to.
#include "ceiling_stage.h"

#include <math.h>
#include <string.h>

namespace {

const uint32_t ditherSeed = 0x6C078965u;  // fixed: two renders of one file are the same bytes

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

// Scaled to PCM steps, dithered or not, clipped and rounded to nearest (halves upward, as
// the host's other conversions round: the offset makes the value positive, so that the
// conversion's truncation is a floor). Four at a time, then the rest one by one, by the same
// float operations, so that the result is the same either way.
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
    const Ints rounded = __builtin_convertvector(value + 32768.5f, Ints) - 32768 + offset;
    for (size_t lane = 0; lane < lanes; ++lane) out[i + lane] = (Sample)rounded[lane];
  }
  for (; i < count; ++i) {
    float value = in[i] * scale + (dithered ? noise[i] : 0.0f);
    value = value < low ? low : value;
    value = value > high ? high : value;
    out[i] = (Sample)((int32_t)(value + 32768.5f) - 32768 + offset);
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
  *stage = CeilingStage{};
  stage->format = format;
  stage->gain = gain;
  stage->dither = dither;
  stage->ditherState = ditherSeed;
  startLimiter(&stage->limiter, format.channels, format.sampleRate, ceilingDbtp);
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
