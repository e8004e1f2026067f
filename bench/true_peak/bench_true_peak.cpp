// bench_true_peak materials DIR: the true-peak test materials (tests/host/true_peak_reference.h),
// 2 s each at 44.1 kHz, as 16-bit stereo WAV files in DIR, one name a line on standard output.
// bench_true_peak measure FILE...: of each file, the 16x band-limited reference's true peak in
// dBTP, to two decimals.
// bench_true_peak thdn FILE HZ: the THD+N of a sine of HZ in the file's first channel, in dB
// under the sine: what is left after the least-squares fit of a sine of that frequency (and
// DC), over all but the first and last second (the limiter's attack and tail).
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "true_peak_reference.h"

namespace {

const int rate = 44100;

bool writeMaterial(const std::string& path, const std::vector<float>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  // Full scale is 32767 on the way out: a sample peak of 1 stays 1 - 1/32768.
  std::vector<short> samples;
  for (float v : frames) samples.push_back((short)lrintf(v * 32767.0f));
  const bool written = sf_write_short(file, samples.data(), (sf_count_t)samples.size()) == (sf_count_t)samples.size();
  return sf_close(file) == 0 && written;
}

bool readFloat(const char* path, std::vector<float>* frames, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path, SFM_READ, info);
  if (!file) return false;
  frames->assign((size_t)info->frames * (size_t)info->channels, 0.0f);
  const sf_count_t got = sf_readf_float(file, frames->data(), info->frames);
  sf_close(file);
  return got == info->frames;
}

bool measure(const char* path) {
  std::vector<float> frames;
  SF_INFO info;
  if (!readFloat(path, &frames, &info)) return false;
  printf("%s %.2f\n", path, referenceTruePeakDb(frames, info.channels));
  return true;
}

bool thdn(const char* path, double hz) {
  std::vector<float> frames;
  SF_INFO info;
  if (!readFloat(path, &frames, &info) || info.frames <= 3 * info.samplerate) return false;
  // The normal equations of x = a sin + b cos + c, over the middle.
  const sf_count_t from = info.samplerate, to = info.frames - info.samplerate;
  double m[3][3] = {}, v[3] = {};
  for (sf_count_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * hz * (double)i / info.samplerate;
    const double basis[3] = {sin(w), cos(w), 1.0}, x = frames[(size_t)(i * info.channels)];
    for (int r = 0; r < 3; ++r) {
      v[r] += basis[r] * x;
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
    }
  }
  // Gaussian elimination, 3 by 3.
  for (int p = 0; p < 3; ++p)
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
      v[r] -= f * v[p];
    }
  double k[3];
  for (int r = 2; r >= 0; --r) {
    double sum = v[r];
    for (int c = r + 1; c < 3; ++c) sum -= m[r][c] * k[c];
    k[r] = sum / m[r][r];
  }
  double residual = 0.0;
  for (sf_count_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * hz * (double)i / info.samplerate;
    const double e = frames[(size_t)(i * info.channels)] - (k[0] * sin(w) + k[1] * cos(w) + k[2]);
    residual += e * e;
  }
  const double sine = (k[0] * k[0] + k[1] * k[1]) / 2 * (double)(to - from);
  printf("%s THD+N %.1f dB\n", path, 10 * log10(residual / sine));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "materials") == 0) {
    for (const TestMaterial& material : truePeakMaterials(rate, 2.0)) {
      std::string name = material.name;
      for (char& c : name)
        if (c == ' ' || c == '/') c = '-';
      const std::string path = std::string(argv[2]) + "/" + name + ".wav";
      if (!writeMaterial(path, material.frames)) {
        fprintf(stderr, "bench_true_peak: cannot write %s\n", path.c_str());
        return 1;
      }
      printf("%s\n", path.c_str());
    }
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "measure") == 0) {
    for (int i = 2; i < argc; ++i)
      if (!measure(argv[i])) {
        fprintf(stderr, "bench_true_peak: cannot read %s\n", argv[i]);
        return 1;
      }
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "thdn") == 0) {
    if (thdn(argv[2], atof(argv[3]))) return 0;
    fprintf(stderr, "bench_true_peak: cannot measure %s (3 s or more)\n", argv[2]);
    return 1;
  }
  fprintf(stderr, "usage: bench_true_peak materials DIR | measure FILE... | thdn FILE HZ\n");
  return 2;
}
