// band_edges [RATE...]: measures where the leveller's band split puts its band edges at each
// sample rate (default 44100 48000 96000): sines run through the split's own step
// (splitValue, both channels, whose middle filters differ), and each band's level against the
// input's gives its -3 dB points, relative to the band's own highest level (the low band's at
// the lowest frequencies, the high band's near half the rate, the middle band's at its peak).
// Prints one Markdown table row per rate and channel. Single-threaded; no state beyond main.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "band_split.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double amplitude = 16000.0;  // -6 dBFS: well above the filters' rounding steps
constexpr int bands = 3;

struct BandLevels {
  double db[bands];  // low, middle, high: RMS against the input's RMS
};

// One channel's split of a sine of freqHz at rateHz, from the zero state: the first 8192
// frames settle the filters (their slowest stage follows within about 16 frames), the RMS of
// each band is taken over the next second or at least 50 periods.
BandLevels measure(double rateHz, double freqHz, int channel) {
  SplitFilterState filter = {};
  const int settle = 8192;
  const int frames = static_cast<int>(fmax(rateHz, 50.0 * rateHz / freqHz));
  double sum[bands] = {}, input = 0.0;
  for (int n = 0; n < settle + frames; ++n) {
    int32_t x = static_cast<int32_t>(lrint(amplitude * sin(2.0 * pi * freqHz * n / rateHz)));
    int32_t band[bands];
    splitValue(filter, channel == 0 ? 1 : 2, x, band[0], band[1], band[2]);
    if (n < settle) continue;
    input += static_cast<double>(x) * x;
    for (int b = 0; b < bands; ++b) sum[b] += static_cast<double>(band[b]) * band[b];
  }
  BandLevels levels;
  for (int b = 0; b < bands; ++b) levels.db[b] = 10.0 * log10(fmax(sum[b], 1e-30) / input);
  return levels;
}

// The frequency between lowHz and highHz where band b's level crosses target dB (the level on
// one side above it, on the other below), by bisection on a log scale.
double crossing(double rateHz, int channel, int b, double target, double lowHz, double highHz) {
  bool lowAbove = measure(rateHz, lowHz, channel).db[b] > target;
  for (int i = 0; i < 30; ++i) {
    double mid = sqrt(lowHz * highHz);
    if ((measure(rateHz, mid, channel).db[b] > target) == lowAbove) lowHz = mid; else highHz = mid;
  }
  return sqrt(lowHz * highHz);
}

void printRow(double rateHz, int channel) {
  // A sweep at 1/24 octave from 10 Hz to just under half the rate.
  std::vector<double> freqs;
  for (double f = 10.0; f < 0.49 * rateHz; f *= pow(2.0, 1.0 / 24)) freqs.push_back(f);
  std::vector<BandLevels> levels;
  for (double f : freqs) levels.push_back(measure(rateHz, f, channel));
  double edges[4];  // low's upper, middle's lower and upper, high's lower
  double peakHz = 0.0;
  for (int b = 0; b < bands; ++b) {
    double peak = -1e9;
    size_t at = 0;
    for (size_t i = 0; i < freqs.size(); ++i)
      if (levels[i].db[b] > peak) peak = levels[i].db[b], at = i;
    double target = peak - 3.0;
    // The first crossing on each side of the peak.
    size_t up = at, down = at;
    while (up + 1 < freqs.size() && levels[up + 1].db[b] > target) ++up;
    while (down > 0 && levels[down - 1].db[b] > target) --down;
    if (b == 0) edges[0] = crossing(rateHz, channel, b, target, freqs[up], freqs[up + 1]);
    if (b == 1) {
      edges[1] = crossing(rateHz, channel, b, target, freqs[down - 1], freqs[down]);
      edges[2] = crossing(rateHz, channel, b, target, freqs[up], freqs[up + 1]);
      peakHz = freqs[at];
      printf("| %.1f kHz | %s | %.0f Hz | %.0f Hz .. %.0f Hz (peak %.1f dB near %.0f Hz) |",
             rateHz / 1000.0, channel == 0 ? "first (left)" : "second (right)", edges[0],
             edges[1], edges[2], peak, peakHz);
    }
    if (b == 2) {
      edges[3] = crossing(rateHz, channel, b, target, freqs[down - 1], freqs[down]);
      printf(" %.0f Hz |\n", edges[3]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> rates;
  for (int i = 1; i < argc; ++i) {
    double rate = atof(argv[i]);
    if (!(rate >= 8000.0 && rate <= 768000.0)) {
      fprintf(stderr, "band_edges: a rate from 8000 to 768000 Hz, not '%s'\n", argv[i]);
      return 2;
    }
    rates.push_back(rate);
  }
  if (rates.empty()) rates = {44100.0, 48000.0, 96000.0};
  printf("| rate | channel | low band up to | middle band | high band from |\n");
  printf("|---|---|---|---|---|\n");
  for (double rate : rates)
    for (int channel = 0; channel < 2; ++channel) printRow(rate, channel);
  return 0;
}
