// bench_true_peak materials DIR: the true-peak test materials (tests/host/true_peak_reference.h),
// 2 s each at 44.1 kHz, as 16-bit stereo WAV files in DIR, one name a line on standard output.
// bench_true_peak measure FILE...: of each file, the 16x band-limited reference's true peak in
// dBTP, to two decimals.
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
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

bool measure(const char* path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) return false;
  std::vector<float> frames((size_t)info.frames * (size_t)info.channels);
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  if (got != info.frames) return false;
  printf("%s %.2f\n", path, referenceTruePeakDb(frames, info.channels));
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
  fprintf(stderr, "usage: bench_true_peak materials DIR | measure FILE...\n");
  return 2;
}
