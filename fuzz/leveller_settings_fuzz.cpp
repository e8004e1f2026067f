// bandride's plugin.ini loader on any file, or on the six keys with any values in any of the
// platform's number forms: through the module record, init leaves every band gain between 1.0
// and the highest the riders can reach, a block levelled with what it loaded stays clean (no overflow, no fault), and quit
// writes what a second init reads back unchanged.
#include <windows.h>
#include <winsim_test.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "leveller.h"
#include "plivox_dsp.h"
#include "process_samples.h"

extern "C" DspHeader* plivoxDSPGetHeader2(void);

namespace {

std::string iniPath;

struct Stored {
  int32_t range, speed, bass, gain[bandCount];
  bool operator==(const Stored& o) const { return memcmp(this, &o, sizeof o) == 0; }
};

Stored current() {
  const LevellerSettings& s = levellerSettings;
  const LevellerState& g = levellerState;
  return {s.range.load(), s.speed.load(), s.bass.load(),
          {g.bandGain[0].load(), g.bandGain[1].load(), g.bandGain[2].load()}};
}

// The state of a freshly loaded library.
void resetLeveller() {
  levellerSettings.range = rangeBuiltIn;
  levellerSettings.speed = speedBuiltIn;
  levellerSettings.bass = bassBuiltIn;
  resetLevellerState(&levellerState);
}

// One number as a hand edit might write it: decimal, signed, hex, octal, binary, with blanks
// or trailing text.
std::string numberText(FuzzedDataProvider& in) {
  int64_t value = in.ConsumeIntegral<int64_t>();
  char text[80];
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: snprintf(text, sizeof text, "%d", (int)value); break;
    case 1: snprintf(text, sizeof text, "%lld", (long long)value); break;
    case 2: snprintf(text, sizeof text, "0x%x", (unsigned)value); break;
    case 3: snprintf(text, sizeof text, "0o%o", (unsigned)value); break;
    case 4: snprintf(text, sizeof text, "  %d junk", (int)(value % 1000)); break;
    default: snprintf(text, sizeof text, "0b%llx", (unsigned long long)value & 0x1F); break;
  }
  return text;
}

std::string keysText(FuzzedDataProvider& in) {
  static const char* const keys[] = {"Range", "Speed", "Bass", "GainA1", "GainA2", "GainA3"};
  std::string text = "[Marrowvane]\r\n";
  for (const char* key : keys)
    if (in.ConsumeIntegralInRange(0, 7) != 0) text += std::string(key) + "=" + numberText(in) + "\r\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // init finds plugin.ini beside the library that libraryInstance names; none names the
  // program, whose path is this process's own folder.
  const std::string program = fuzz::scratchFolder() + "/player.exe";
  winsimSetProgramPath(program.c_str());
  iniPath = fuzz::scratchFolder() + "/plugin.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) {
    FuzzedDataProvider in(data + 1, size - 1);
    std::string text = keysText(in);
    fuzz::writeFile(iniPath, text.data(), text.size());
  } else {
    fuzz::writeFile(iniPath, data, size);
  }

  DspModule* module = plivoxDSPGetHeader2()->getModule(0);
  module->libraryInstance = nullptr;
  resetLeveller();
  FUZZ_CHECK(module->init(module) == 0, "init failed");
  const Stored loaded = current();
  for (int b = 0; b < bandCount; ++b)
    FUZZ_CHECK(loaded.gain[b] >= q17One && loaded.gain[b] <= highestBandGain(),
               "band %d loaded at %d, outside 1.0 to the highest the riders reach", b,
               loaded.gain[b]);

  // A loud block and a quiet one, levelled with what was loaded.
  int16_t block[2 * 512];
  for (int i = 0; i < 2 * 512; ++i) block[i] = (int16_t)(i % 37 < 18 ? 32767 - i : -32768 + i);
  module->processSamples(module, block, 512, 16, 2);
  for (int i = 0; i < 2 * 512; ++i) block[i] = (int16_t)((i * 7) % 61 - 30);
  module->processSamples(module, block, 512, 16, 2);

  // What quit writes, init reads back (a gain that the riders took below 1.0 as 1.0).
  Stored before = current();
  for (int b = 0; b < bandCount; ++b)
    if (before.gain[b] < q17One) before.gain[b] = q17One;
  module->quit(module);
  resetLeveller();
  levellerSettings.range = -1;  // so that a key that is missing shows
  module->init(module);
  Stored reloaded = current();
  FUZZ_CHECK(reloaded == before, "quit then init changed the settings (range %d -> %d, gains %d %d %d -> %d %d %d)",
             before.range, reloaded.range, before.gain[0], before.gain[1], before.gain[2],
             reloaded.gain[0], reloaded.gain[1], reloaded.gain[2]);
  return 0;
}
