// A long deterministic run of the leveller through its module record: mono and stereo blocks
// of random sizes (empty ones and ones above the work arrays' capacity included) over loud and
// quiet passages, with the choices (out-of-range ones included) changed through plugin.ini
// between quit and init. Its FNV-1a 64 hash of every output byte and of the stored settings
// must be the same on every build; 0 if the sequence itself could not write plugin.ini or a
// block was refused. Test thread only.
#pragma once
#include <windows.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "plivox_dsp.h"
#include "signal_fixture.h"

// The hash that both builds must give for runChecksumSequence.
constexpr uint64_t expectedSequenceHash = 0xd1f8b74914126e1dull;

inline void hashStoredSettings(Fnv1a64& hash, const std::string& ini) {
  for (const char* key : {"Range", "Speed", "Bass", "GainA1", "GainA2", "GainA3"})
    hash.addInt32(static_cast<int32_t>(GetPrivateProfileIntA("Marrowvane", key, -1, ini.c_str())));
}

// `module` comes from a freshly loaded library (or one reset to that state) whose plugin.ini
// at `ini` does not exist yet.
inline uint64_t runChecksumSequence(DspModule* module, const std::string& ini) {
  const int32_t capacity = 262008;
  Lcg rng{20240611u};
  MusicLike music{Lcg{0xC0FFEEu}};
  Fnv1a64 hash;
  std::vector<int16_t> block;
  module->init(module);
  for (int segment = 0; segment < 24; ++segment) {
    if (segment > 0) {
      module->quit(module);
      const int32_t choices[3] = {static_cast<int32_t>(rng.below(5)),   // 0 and 4 are outside
                                  static_cast<int32_t>(rng.below(6)),   // 0 and 5 are outside
                                  static_cast<int32_t>(rng.below(4)) + (segment % 7 == 0 ? 5 : 0)};
      const char* keys[3] = {"Range", "Speed", "Bass"};
      for (int k = 0; k < 3; ++k) {
        char text[16];
        snprintf(text, sizeof text, "%d", static_cast<int>(choices[k]));
        if (!WritePrivateProfileStringA("Marrowvane", keys[k], text, ini.c_str())) {
          fprintf(stderr, "checksum sequence: cannot write %s to %s (error %lu)\n", keys[k],
                  ini.c_str(), static_cast<unsigned long>(GetLastError()));
          return 0;
        }
      }
      hashStoredSettings(hash, ini);
      module->init(module);
    }
    for (int b = 0; b < 30; ++b) {
      if (b % 6 == 0) music.startPassage(rng.below(3) != 0);
      const int32_t channels = 1 + static_cast<int32_t>(rng.below(2));
      int32_t frames = static_cast<int32_t>(rng.below(2500));
      if (rng.below(20) == 0) frames = 0;
      if (b == 0 && segment % 8 == 3) frames = capacity / channels + 1 + static_cast<int32_t>(rng.below(9000));
      block.resize(static_cast<size_t>(frames) * channels);
      music.fill(block.data(), block.size());
      if (module->processSamples(module, block.data(), frames, 16, channels) != frames) return 0;
      hash.add(block.data(), block.size() * sizeof(int16_t));
    }
  }
  module->quit(module);
  hashStoredSettings(hash, ini);
  return hash.hash;
}
