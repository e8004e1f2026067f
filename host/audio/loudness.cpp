// Wraps libebur128, whose results come back through out-parameters with an error code; every
// code is turned into a result here. A mono file is measured as the one channel it is (the
// standard's weighting), not as dual mono. Runs on the host's one thread.
#include "loudness.h"

#include <math.h>

namespace {

const int meterModes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;

double toDb(double level) { return level > 0 ? 20.0 * log10(level) : -INFINITY; }

}  // namespace

bool openLoudnessMeter(const PcmFormat& format, LoudnessMeter* meter, std::string* error) {
  *meter = LoudnessMeter{};
  meter->state = ebur128_init((unsigned)format.channels, (unsigned long)format.sampleRate, meterModes);
  if (!meter->state) {
    *error = "the loudness meter cannot measure " + std::to_string(format.channels) +
             " channel(s) at " + std::to_string(format.sampleRate) + " Hz";
    return false;
  }
  meter->channels = format.channels;
  return true;
}

bool addLoudnessFrames(LoudnessMeter* meter, const int16_t* samples, size_t frames,
                       std::string* error) {
  if (ebur128_add_frames_short(meter->state, samples, frames) == EBUR128_SUCCESS) return true;
  *error = "the loudness meter ran out of memory";
  return false;
}

double shortTermLufs(LoudnessMeter* meter) {
  double lufs = -INFINITY;
  return ebur128_loudness_shortterm(meter->state, &lufs) == EBUR128_SUCCESS ? lufs : -INFINITY;
}

LoudnessSummary summariseLoudness(LoudnessMeter* meter) {
  LoudnessSummary summary{-INFINITY, 0.0, -INFINITY};
  if (ebur128_loudness_global(meter->state, &summary.integratedLufs) != EBUR128_SUCCESS)
    summary.integratedLufs = -INFINITY;
  if (ebur128_loudness_range(meter->state, &summary.rangeLu) != EBUR128_SUCCESS)
    summary.rangeLu = 0.0;
  double peak = 0.0;
  for (int32_t channel = 0; channel < meter->channels; ++channel) {
    double channelPeak = 0.0;
    if (ebur128_true_peak(meter->state, (unsigned)channel, &channelPeak) == EBUR128_SUCCESS &&
        channelPeak > peak)
      peak = channelPeak;
  }
  summary.truePeakDbtp = toDb(peak);
  return summary;
}

void closeLoudnessMeter(LoudnessMeter* meter) {
  if (meter->state) ebur128_destroy(&meter->state);
  *meter = LoudnessMeter{};
}
