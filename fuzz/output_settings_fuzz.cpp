// devsink's settings loader on any INI file, or on a stored record of any bytes (with a right
// or a wrong checksum): the live record it leaves has the stored size, and the block limits
// derived from it stay within their ranges for every byte rate that open can pass.
#include <windows.h>
#include <winsim_test.h>

#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "output_settings.h"

namespace {

std::string iniPath;

std::string storedRecordText(const uint8_t* bytes, size_t count, bool rightChecksum) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "[Out_mm2]\r\nConfigStruct2=";
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    sum = (uint8_t)(sum + bytes[i]);
  }
  if (!rightChecksum) sum = (uint8_t)(sum + 1);
  text += digits[sum >> 4];
  text += digits[sum & 15];
  return text + "\r\n";
}

// The values that the settings dialog can set (bits 3..7 of flags it keeps as they are).
bool dialogCouldSet(const OutputSettings& s) {
  return s.size == sizeof(OutputSettings) && s.priority >= 0 && s.priority <= 3 &&
         s.maxBlocks >= 2 && s.maxBlocks <= 32 && s.reserved == 0 &&
         (s.bufferMs == 50 || (s.bufferMs >= 100 && s.bufferMs <= 10000 && s.bufferMs % 100 == 0)) &&
         s.maxBlockSize >= 1024 && s.maxBlockSize <= 65536 && s.maxBlockSize % 1024 == 0 &&
         s.minBlockSize >= 1024 && s.minBlockSize <= 32768 && s.minBlockSize % 1024 == 0 &&
         s.device >= -2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The player's INI file is the program's name with "ini": kept in this process's folder.
  const std::string program = fuzz::scratchFolder() + "/player.exe";
  winsimSetProgramPath(program.c_str());
  iniPath = fuzz::scratchFolder() + "/player.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: 0 or 1 a stored record of the bytes that follow (1: with a wrong checksum);
  // anything else the whole input is the file.
  if (data[0] <= 1) {
    std::string text = storedRecordText(data + 1, size - 1, data[0] == 0);
    fuzz::writeFile(iniPath, text.data(), text.size());
  } else {
    fuzz::writeFile(iniPath, data, size);
  }

  settingsLoaded = false;
  memset(&liveSettings, 0x5A, sizeof liveSettings);
  loadSettings();
  FUZZ_CHECK(dialogCouldSet(liveSettings), "live record with values the dialog cannot set");
  if (data[0] <= 1 && size - 1 == sizeof(OutputSettings)) {
    OutputSettings stored;
    memcpy(&stored, data + 1, sizeof stored);
    if (data[0] == 1)
      FUZZ_CHECK(memcmp(&liveSettings, &defaultSettings, sizeof stored) == 0,
                 "a record with a wrong checksum was used");
    else if (dialogCouldSet(stored))
      FUZZ_CHECK(memcmp(&liveSettings, &stored, sizeof stored) == 0,
                 "a record of values the dialog offers was not used as it stands");
  }

  static const int32_t byteRates[] = {1000, 8000, 44100, 176400, 384000, 6144000, INT32_MAX};
  for (int32_t bytesPerSecond : byteRates) {
    computeBlockLimits(bytesPerSecond);
    int32_t blocks = blockLimits.maxBlocks.load();
    int32_t minBytes = blockLimits.minBlockBytes.load();
    int32_t maxBytes = blockLimits.maxBlockBytes.load();
    FUZZ_CHECK(blocks >= 2 && blocks <= 32, "maxBlocks %d at %d B/s", blocks, bytesPerSecond);
    FUZZ_CHECK(minBytes >= 1024 && minBytes <= 32768 && minBytes % 1024 == 0,
               "minBlockBytes %d at %d B/s", minBytes, bytesPerSecond);
    FUZZ_CHECK(maxBytes >= minBytes && maxBytes <= 65536 && maxBytes % 1024 == 0,
               "maxBlockBytes %d at %d B/s", maxBytes, bytesPerSecond);
  }
  threadPriorityFor(liveSettings.priority);
  priorityName(liveSettings.priority);
  return 0;
}
