// From what a reader delivers (left-justified 32-bit samples, any channel count) to what the
// plug-ins take (8-bit unsigned or 16-bit signed PCM, mono or stereo):
//   - more than two channels are mixed down to stereo with the ITU-R BS.775 coefficients
//     (centre and surrounds at -3 dB, LFE left out), or refused;
//   - 8-bit sources stay 8-bit without a DSP and are widened to 16 bits for one (the leveller
//     passes other widths untouched);
//   - everything else becomes 16-bit, rounded and clipped by the one rule (pcm16_rounding.h),
//     with optional TPDF dither for sources of more than 16 bits (or float, or lossy), from a
//     fixed seed so that two renders of one file are the same bytes.
// One record per stream; used by the one thread that converts.
#pragma once
#include <stdint.h>

#include <string>

#include "audio_reader.h"
#include "pcm_format.h"

struct ConversionChoices {
  bool dspLoaded = false;
  bool dither = false;
  bool noDownmix = false;
};

const int32_t maxInputChannels = 8;

struct SampleConversion {
  int32_t inputChannels = 0;
  PcmFormat format{};          // what comes out
  bool dither = false;         // only for sources finer than 16 bits
  uint32_t ditherState = 0;    // the dither's random generator
  bool mixDown = false;
  double mix[2][maxInputChannels] = {};  // output channel <- input channel gains
};

// false with a one-line reason (too many channels, or more than two with noDownmix).
bool planConversion(const AudioInfo& info, const ConversionChoices& choices,
                    const std::string& name, SampleConversion* conversion, std::string* error);
// `frames` frames of `samples` (inputChannels each) into `out` (frameBytes(format) each).
void convertSamples(SampleConversion* conversion, const int32_t* samples, int32_t frames,
                    void* out);
