// The stage after the DSP (ceiling_stage.h): PCM to float with the gain, the limiter, float
// back to PCM. Runs on the thread of the stream it belongs to.
#include "ceiling_stage.h"

#include <math.h>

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

// Scaled to PCM steps, dithered or not, clipped and rounded to nearest (halves upward, as
// the host's other conversions round: the offset makes the value positive, so that the
// conversion's truncation is a floor). A loop of its own per case, so that each vectorises.
template <typename Sample, int offset>
void roundInto(const float* in, const float* noise, size_t count, float scale, float low,
               float high, Sample* out) {
  for (size_t i = 0; i < count; ++i) {
    float value = in[i] * scale + (noise ? noise[i] : 0.0f);
    value = value < low ? low : value;
    value = value > high ? high : value;
    out[i] = (Sample)((int32_t)(value + 32768.5f) - 32768 + offset);
  }
}

void floatToPcm(CeilingStage* stage, const float* in, int32_t frames, void* pcm) {
  const size_t count = (size_t)frames * (size_t)stage->format.channels;
  const float* noise = nullptr;
  if (stage->dither) {
    stage->noise.resize(count);
    for (size_t i = 0; i < count; ++i) stage->noise[i] = (float)tpdf(&stage->ditherState);
    noise = stage->noise.data();
  }
  if (stage->format.bitsPerSample == 8)
    roundInto<uint8_t, 128>(in, noise, count, 128.0f, -128.0f, 127.0f, (uint8_t*)pcm);
  else
    roundInto<int16_t, 0>(in, noise, count, 32768.0f, -32768.0f, 32767.0f, (int16_t*)pcm);
}

}  // namespace

void pcmToFloat(const PcmFormat& format, const void* pcm, int32_t frames, float* out) {
  const size_t count = (size_t)frames * (size_t)format.channels;
  if (format.bitsPerSample == 8) {
    for (size_t i = 0; i < count; ++i) out[i] = (float)((int32_t)((const uint8_t*)pcm)[i] - 128) * (1.0f / 128);
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = (float)((const int16_t*)pcm)[i] * (1.0f / 32768);
  }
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
  pcmToFloat(stage->format, pcm, frames, samples);
  const float gain = (float)stage->gain;
  for (size_t i = 0; i < count; ++i) samples[i] *= gain;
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
