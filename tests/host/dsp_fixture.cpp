// In-process DSP runs and INI reading for the host's tests. Test thread only.
#include "dsp_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "host_runner.h"
#include "plivox_dsp.h"
#include "wav_fixture.h"

// Feeds a private copy of 16-bit samples through module 0 of a loaded DSP library, which changes
// them in place, and returns the result as bytes. The module lives in the library, so init, the
// blocks and quit all come before FreeLibrary. A separate parser collects one INI section into a
// map.
std::vector<uint8_t> dspBlockByBlock(const std::string& path, std::vector<int16_t> samples,
                                     int channels, int blockFrames) {
  HMODULE library = LoadLibraryA(path.c_str());
  EXPECT_TRUE(library) << path;
  if (!library) return {};
  GetDspHeaderFn getter = reinterpret_cast<GetDspHeaderFn>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(library, PLIVOX_DSP_GETTER)));
  DspModule* module = getter()->getModule(0);
  module->parentWindow = nullptr;
  module->libraryInstance = (HINSTANCE)library;
  module->init(module);
  int32_t frames = (int32_t)(samples.size() / (size_t)channels);
  for (int32_t first = 0; first < frames; first += blockFrames) {
    // The last block takes what is left: 1000 frames in blocks of 576 give 576, then 424.
    int32_t count = std::min(blockFrames, frames - first);
    module->processSamples(module, samples.data() + (size_t)first * (size_t)channels, count, 16,
                           channels);
  }
  module->quit(module);
  FreeLibrary(library);
  return asBytes(samples);
}

std::map<std::string, std::string> iniSection(const std::string& path, const std::string& section) {
  std::map<std::string, std::string> keys;
  bool inside = false;
  for (std::string line : readLines(path)) {
    // With CRLF endings a leftover carriage return would stop the header from matching and end up
    // in the values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inside = line == "[" + section + "]";
      continue;
    }
    size_t equals = line.find('=');
    // Splits at the first equals sign, so "a=b=c" gives "b=c" for "a"; a repeated key keeps its
    // last value.
    if (inside && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}
