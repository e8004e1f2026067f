// The reference by FFT (a plain radix-2 transform: the tests need no speed from it) and the
// materials, each synthesised in double, band-limited by zeroing its spectrum above 20 kHz and
// scaled to a sample peak of 1.
#include "true_peak_reference.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <complex>

namespace {

typedef std::complex<double> Complex;
const int oversampling = 16;
const int paddingFrames = 8192;  // silence after the signal: the sinc tails die out there
const double bandEdgeHz = 20000.0;

void transform(std::vector<Complex>* values, bool inverse) {
  std::vector<Complex>& a = *values;
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2 * M_PI / (double)length * (inverse ? 1 : -1);
    const Complex step(cos(angle), sin(angle));
    for (size_t i = 0; i < n; i += length) {
      Complex w(1.0);
      for (size_t k = 0; k < length / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
        w *= step;
      }
    }
  }
  if (inverse)
    for (Complex& x : a) x /= (double)n;
}

size_t paddedSize(size_t frames) {
  size_t n = 1;
  while (n < frames + paddingFrames) n <<= 1;
  return n;
}

std::vector<Complex> spectrumOf(const std::vector<double>& signal) {
  std::vector<Complex> a(paddedSize(signal.size()));
  for (size_t i = 0; i < signal.size(); ++i) a[i] = signal[i];
  transform(&a, false);
  return a;
}

double channelPeak(const std::vector<double>& signal) {
  const std::vector<Complex> a = spectrumOf(signal);
  const size_t n = a.size();
  std::vector<Complex> b(n * oversampling);
  for (size_t k = 1; k < n / 2; ++k) {
    b[k] = a[k];
    b[n * oversampling - k] = a[n - k];
  }
  b[0] = a[0];
  // The Nyquist bin, shared between its two images.
  b[n / 2] = b[n * oversampling - n / 2] = a[n / 2] * 0.5;
  transform(&b, true);
  double peak = 0.0;
  for (size_t i = 0; i < signal.size() * oversampling; ++i)
    peak = std::max(peak, fabs(b[i].real() * oversampling));
  return peak;
}

// 64-bit LCG, its top bits as a value in [-1, 1): the same noise on every machine.
struct Noise {
  uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (double)(state >> 11) / (double)(1ULL << 52) - 1.0;
  }
};

std::vector<double> bandLimited(const std::vector<double>& signal, int rate) {
  std::vector<Complex> a = spectrumOf(signal);
  const size_t n = a.size();
  for (size_t k = 0; k < n; ++k) {
    const double hz = (double)std::min(k, n - k) * rate / (double)n;
    if (hz > bandEdgeHz) a[k] = 0.0;
  }
  transform(&a, true);
  std::vector<double> out(signal.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i].real();
  return out;
}

// A hit's envelope: 1 at the onset, decaying with time constant `decay` seconds.
double hit(double t, double every, double decay) {
  const double since = fmod(t, every);
  return exp(-since / decay);
}

}  // namespace

double referenceTruePeakDb(const std::vector<float>& frames, int channels) {
  double peak = 0.0;
  for (int c = 0; c < channels; ++c) {
    std::vector<double> signal;
    for (size_t i = (size_t)c; i < frames.size(); i += (size_t)channels) signal.push_back(frames[i]);
    peak = std::max(peak, channelPeak(signal));
  }
  return 20 * log10(peak);
}

std::vector<TestMaterial> truePeakMaterials(int rate, double seconds) {
  const int frames = (int)(rate * seconds);
  std::vector<TestMaterial> materials;
  auto make = [&](const char* name, uint64_t seed, auto value) {
    Noise noise{seed};
    std::vector<double> channel[2];
    for (int i = 0; i < frames; ++i) {
      const double t = (double)i / rate;
      for (int c = 0; c < 2; ++c) channel[c].push_back(value(t, i, c, &noise));
    }
    double peak = 0.0;
    for (int c = 0; c < 2; ++c) {
      channel[c] = bandLimited(channel[c], rate);
      for (double v : channel[c]) peak = std::max(peak, fabs(v));
    }
    TestMaterial material{name, {}};
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < 2; ++c) material.frames.push_back((float)(channel[c][(size_t)i] / peak));
    materials.push_back(material);
  };
  make("noise bursts over a tone", 1, [](double t, int, int c, Noise* n) {
    const bool burst = fmod(t, 0.15) < 0.05;
    return 0.3 * sin(2 * M_PI * 440 * t + c) + (burst ? 0.7 * n->next() : 0.0);
  });
  // Noise differenced twice (a rising slope to the top of the band), struck every 125 ms.
  auto hats = [](double t, Noise* n, double* last, double* before, double decay) {
    const double white = n->next(), once = white - *last, twice = once - *before;
    *last = white;
    *before = once;
    return twice * hit(t, 0.125, decay);
  };
  double last[2] = {}, before[2] = {};
  make("hats", 2, [&](double t, int, int c, Noise* n) { return hats(t, n, &last[c], &before[c], 0.01); });
  make("cymbal", 3, [&](double t, int, int c, Noise* n) { return hats(t, n, &last[c], &before[c], 0.3); });
  // Odd harmonics up to 20 kHz with a square wave's 1/k amplitudes, two detuned voices.
  make("square-ish synth", 4, [rate](double t, int, int c, Noise*) {
    double sum = 0.0;
    for (double f0 : {1234.0, 1234.0 * (c ? 1.007 : 0.993)})
      for (int k = 1; k * f0 < bandEdgeHz && k * f0 < rate / 2.0; k += 2) sum += sin(2 * M_PI * k * f0 * t) / k;
    return sum;
  });
  make("fs/4 sine at 45 degrees", 5, [](double, int i, int, Noise*) { return sin(M_PI / 2 * i + M_PI / 4); });
  make("drums", 6, [&](double t, int, int c, Noise* n) {
    const double beat = fmod(t, 0.5);
    const double kick = beat < 0.25 ? sin(2 * M_PI * (50 * beat + 40 * (1 - exp(-beat * 30)) / 30)) * exp(-beat * 12) : 0.0;
    const double snareAt = fmod(t + 0.25, 0.5);
    const double snare = (0.6 * n->next() + 0.3 * sin(2 * M_PI * 200 * t)) * exp(-snareAt * 25);
    return kick + 0.7 * snare + 0.4 * hats(t, n, &last[c], &before[c], 0.015);
  });
  return materials;
}
