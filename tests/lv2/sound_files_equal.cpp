// sound_files_equal [--quiet] A B: exit 0 when the two sound files hold the same samples, 1
// when they differ (the first differing frame and channel and both values, in 16-bit steps,
// on standard error unless --quiet), 2 when a file cannot be read. Both are read as float
// through libsndfile, which gives a 16-bit value v as v / 32768 exactly, so a 16-bit file and
// a float file of the same values compare equal.
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

struct Sound {
  SF_INFO info{};
  std::vector<float> samples;
};

bool readSound(const char* path, Sound* sound) {
  SNDFILE* file = sf_open(path, SFM_READ, &sound->info);
  if (file == nullptr) {
    fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  sound->samples.resize(static_cast<size_t>(sound->info.frames) * sound->info.channels);
  sf_count_t got = sf_readf_float(file, sound->samples.data(), sound->info.frames);
  sf_close(file);
  if (got != sound->info.frames) {
    fprintf(stderr, "%s: read %lld of %lld frames\n", path, static_cast<long long>(got),
            static_cast<long long>(sound->info.frames));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool quiet = argc == 4 && strcmp(argv[1], "--quiet") == 0;
  if (argc != 3 && !quiet) {
    fprintf(stderr, "usage: sound_files_equal [--quiet] A B\n");
    return 2;
  }
  Sound a, b;
  if (!readSound(argv[argc - 2], &a) || !readSound(argv[argc - 1], &b)) return 2;
  if (a.info.channels != b.info.channels || a.info.frames != b.info.frames) {
    if (!quiet)
      fprintf(stderr, "shape differs: %d channels x %lld frames against %d x %lld\n",
              a.info.channels, static_cast<long long>(a.info.frames), b.info.channels,
              static_cast<long long>(b.info.frames));
    return 1;
  }
  for (size_t i = 0; i < a.samples.size(); ++i) {
    if (memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0) {
      if (!quiet)
        fprintf(stderr, "first difference at frame %zu, channel %zu: %.2f against %.2f (x32768)\n",
                i / a.info.channels, i % a.info.channels, a.samples[i] * 32768.0,
                b.samples[i] * 32768.0);
      return 1;
    }
  }
  return 0;
}
