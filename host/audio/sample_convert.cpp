// The host's sample conversions; see sample_convert.h for the rules. Runs on the thread that
// converts one stream; the record is that stream's alone.
#include "sample_convert.h"

#include "pcm16_rounding.h"

namespace {

const double minus3dB = 0.7071067811865476;  // 1 / sqrt(2)
const uint32_t ditherSeed = 0x2545F491u;     // fixed: renders are reproducible

// The channel orders of WAVE_FORMAT_EXTENSIBLE's default masks (and of FLAC, Vorbis and Opus
// after libsndfile's reordering): L R C LFE, then back and side pairs.
enum Speaker { left, right, centre, lfe, backLeft, backRight, backCentre, sideLeft, sideRight };
const Speaker layouts[maxInputChannels + 1][maxInputChannels] = {
    {}, {}, {},
    {left, right, centre},
    {left, right, backLeft, backRight},
    {left, right, centre, backLeft, backRight},
    {left, right, centre, lfe, backLeft, backRight},
    {left, right, centre, lfe, backCentre, sideLeft, sideRight},
    {left, right, centre, lfe, backLeft, backRight, sideLeft, sideRight},
};

// xorshift32: a small generator whose sequence is the same on every build.
uint32_t nextRandom(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

// Triangular noise of +-1 step of 16 bits, in the 32-bit scale: the difference of two
// uniform values of one step each.
int64_t tpdf(uint32_t* state) {
  int64_t a = nextRandom(state) >> 16, b = nextRandom(state) >> 16;
  return a - b;
}

}  // namespace

bool planConversion(const AudioInfo& info, const ConversionChoices& choices,
                    const std::string& name, SampleConversion* conversion, std::string* error) {
  *conversion = SampleConversion{};
  if (info.channels > 2 && choices.noDownmix) {
    *error = name + " has " + std::to_string(info.channels) +
             " channels; the plug-ins take mono or stereo (without --no-downmix they are "
             "mixed down)";
    return false;
  }
  if (info.channels > maxInputChannels) {
    *error = name + " has " + std::to_string(info.channels) +
             " channels; plivox mixes down at most " + std::to_string(maxInputChannels);
    return false;
  }
  conversion->inputChannels = info.channels;
  conversion->format.sampleRate = info.sampleRate;
  conversion->format.channels = info.channels > 2 ? 2 : info.channels;
  conversion->format.bitsPerSample = info.bitsPerSample == 8 && !choices.dspLoaded ? 8 : 16;
  conversion->dither = choices.dither && (info.bitsPerSample > 16 || info.floatingPoint);
  conversion->ditherState = ditherSeed;
  if (info.channels > 2) {
    conversion->mixDown = true;
    for (int32_t c = 0; c < info.channels; ++c) {
      switch (layouts[info.channels][c]) {
        case left: conversion->mix[0][c] = 1.0; break;
        case right: conversion->mix[1][c] = 1.0; break;
        case centre: case backCentre:
          conversion->mix[0][c] = conversion->mix[1][c] = minus3dB;
          break;
        case lfe: break;
        case backLeft: case sideLeft: conversion->mix[0][c] = minus3dB; break;
        case backRight: case sideRight: conversion->mix[1][c] = minus3dB; break;
      }
    }
  }
  return true;
}

void convertSamples(SampleConversion* conversion, const int32_t* samples, int32_t frames,
                    void* out) {
  const int32_t inChannels = conversion->inputChannels;
  const int32_t outChannels = conversion->format.channels;
  if (conversion->format.bitsPerSample == 8) {
    uint8_t* bytes = (uint8_t*)out;
    for (int32_t i = 0; i < frames * inChannels; ++i)
      bytes[i] = (uint8_t)((samples[i] >> 24) + 128);  // an 8-bit source: exact
    return;
  }
  int16_t* values = (int16_t*)out;
  for (int32_t frame = 0; frame < frames; ++frame) {
    const int32_t* in = samples + (size_t)frame * (size_t)inChannels;
    for (int32_t c = 0; c < outChannels; ++c) {
      int64_t sample;
      if (conversion->mixDown) {
        double sum = 0;
        for (int32_t k = 0; k < inChannels; ++k) sum += conversion->mix[c][k] * in[k];
        sample = roundHalfUp(sum);
      } else {
        sample = in[c];
      }
      if (conversion->dither) sample += tpdf(&conversion->ditherState);
      *values++ = pcm16FromWide(sample, 16);
    }
  }
}
