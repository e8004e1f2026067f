// first_sound FILE: prints the index of the first frame of a sound file that holds a sample
// other than zero (the frame count if there is none); exit 2 when the file cannot be read.
// The PipeWire test finds where a recording's sound starts with it.
#include <sndfile.h>
#include <stdio.h>

#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: first_sound FILE\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr) {
    fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
    return 2;
  }
  std::vector<float> frames(4096 * static_cast<size_t>(info.channels));
  long long index = 0;
  for (sf_count_t got; (got = sf_readf_float(file, frames.data(), 4096)) > 0; index += got) {
    for (sf_count_t i = 0; i < got * info.channels; ++i) {
      if (frames[i] != 0.0f) {
        printf("%lld\n", index + i / info.channels);
        sf_close(file);
        return 0;
      }
    }
  }
  sf_close(file);
  printf("%lld\n", index);
  return 0;
}
