// leveller_speed LIBRARY [REPETITIONS]: the speed of a built leveller library as the player
// runs it, for comparing the native library with the DLL under Wine on the same data. Loads
// LIBRARY (bandride.so or bandride.dll), hands its processSamples 60 seconds of 44.1 kHz stereo
// music-like audio (the same on every build) in blocks of 1024 frames, and prints the median
// and best of the repetitions in million values per second, the kernel in use, and a hash of
// the first repetition's output (equal on every build, since every kernel is bit-exact).
// Builds for both targets; needs nothing but the platform (no benchmark library on Windows).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "plivox_dsp.h"
#include "signal_fixture.h"

namespace {

constexpr int32_t blockFrames = 1024;

std::vector<int16_t> musicInput() {
  const size_t frames = 60 * 44100;
  std::vector<int16_t> values(frames * 2);
  fillMusicPassages(values.data(), frames);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: leveller_speed LIBRARY [REPETITIONS]\n");
    return 2;
  }
  const int repetitions = argc > 2 ? atoi(argv[2]) : 11;
  HMODULE library = LoadLibraryA(argv[1]);
  GetDspHeaderFn getter =
      library ? reinterpret_cast<GetDspHeaderFn>(reinterpret_cast<void*>(
                    GetProcAddress(library, PLIVOX_DSP_GETTER)))
              : nullptr;
  DspHeader* header = getter ? getter() : nullptr;
  DspModule* module = header ? header->getModule(0) : nullptr;
  if (!module || repetitions < 1) {
    fprintf(stderr, "leveller_speed: %s is no DSP plug-in\n", argv[1]);
    return 1;
  }

  const std::vector<int16_t> input = musicInput();
  const int32_t totalFrames = static_cast<int32_t>(input.size() / 2);
  std::vector<int16_t> block(input.size());
  std::vector<double> rates;
  Fnv1a64 hash;
  for (int r = 0; r < repetitions; ++r) {
    block = input;
    auto start = std::chrono::steady_clock::now();
    for (int32_t frame = 0; frame < totalFrames; frame += blockFrames) {
      int32_t frames = std::min(blockFrames, totalFrames - frame);
      module->processSamples(module, block.data() + static_cast<size_t>(frame) * 2, frames, 16, 2);
    }
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(input.size()) / seconds.count() / 1e6);
    if (r == 0) hash.add(block.data(), block.size() * sizeof(int16_t));
  }
  std::vector<double> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  const char* kernel = getenv("PLIVOX_LEVELLER_KERNEL");
  printf("median_mvalues_per_s=%.1f best_mvalues_per_s=%.1f repetitions=%d kernel=%s "
         "output_hash=%016llx\n",
         sorted[sorted.size() / 2], sorted.back(), repetitions, kernel ? kernel : "chosen",
         static_cast<unsigned long long>(hash.hash));
  return 0;
}
