// bandride.dll as the player meets it: loaded from a folder of its own, reached through its
// one export, its records read at their byte offsets. Win32 build only (under Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <set>
#include <string.h>
#include <string>

#include "checksum_sequence.h"
#include "plivox_dsp.h"
#include "plugin_folder.h"

namespace {

uint32_t wordAt(const void* record, size_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const char*>(record) + offset, sizeof word);
  return word;
}

DspHeader* headerOf(HINSTANCE library) {
  FARPROC getter = GetProcAddress(library, PLIVOX_DSP_GETTER);
  // Through the generic function pointer type, as GetProcAddress results are meant to be cast.
  return getter ? reinterpret_cast<GetDspHeaderFn>(reinterpret_cast<void (*)(void)>(getter))()
                : nullptr;
}

TEST(BandrideDll, ExportsOnlyTheGetterAndImportsOnlySystemDlls) {
  PluginFolder folder;
  ASSERT_NE(folder.library(), nullptr);
  const BYTE* base = reinterpret_cast<const BYTE*>(folder.library());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* dirs = nt->OptionalHeader.DataDirectory;

  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + dirs[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  ASSERT_EQ(exports->NumberOfFunctions, 1u);
  ASSERT_EQ(exports->NumberOfNames, 1u);
  const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "plivoxDSPGetHeader2");

  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "winmm.dll", "msvcrt.dll"};
  const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
      base + dirs[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
  for (; import->Name != 0; ++import) {
    std::string name = reinterpret_cast<const char*>(base + import->Name);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(system.count(name)) << name;
  }
}

TEST(BandrideDll, RecordsHoldTheirFieldsAtTheirOffsets) {
  PluginFolder folder;
  ASSERT_NE(folder.library(), nullptr);
  DspHeader* header = headerOf(folder.library());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(headerOf(folder.library()), header);
  EXPECT_EQ(wordAt(header, 0), 0x20u);
  EXPECT_STREQ(reinterpret_cast<const char*>(wordAt(header, 4)), "Marrowvane PRO (*REBUILD*)");
  EXPECT_EQ(wordAt(header, 8), reinterpret_cast<uint32_t>(header->getModule));

  DspModule* module = header->getModule(0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(header->getModule(1), nullptr);
  EXPECT_EQ(header->getModule(-1), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(wordAt(module, 0)), "Marrowvane");
  EXPECT_EQ(wordAt(module, 4), 0u) << "parentWindow";
  EXPECT_EQ(wordAt(module, 8), 0u) << "libraryInstance";
  EXPECT_EQ(wordAt(module, 12), reinterpret_cast<uint32_t>(module->config));
  EXPECT_EQ(wordAt(module, 16), reinterpret_cast<uint32_t>(module->init));
  EXPECT_EQ(wordAt(module, 20), reinterpret_cast<uint32_t>(module->processSamples));
  EXPECT_EQ(wordAt(module, 24), reinterpret_cast<uint32_t>(module->quit));
  const uint32_t image = reinterpret_cast<uint32_t>(folder.library());
  for (size_t offset = 12; offset <= 24; offset += 4) {
    EXPECT_GT(wordAt(module, offset), image) << offset;  // operations of the DLL itself
    EXPECT_LT(wordAt(module, offset), image + 0x1000000u) << offset;
  }
}

TEST(BandrideDll, InitAndQuitWritePluginIniBesideTheDll) {
  PluginFolder folder;
  ASSERT_NE(folder.library(), nullptr);
  DspModule* module = headerOf(folder.library())->getModule(0);
  module->libraryInstance = folder.library();
  EXPECT_EQ(module->init(module), 0);
  module->quit(module);
  EXPECT_EQ(folder.iniText(),
            "[Marrowvane]\r\nRange=2\r\nSpeed=2\r\nBass=1\r\n"
            "GainA1=262144\r\nGainA2=262144\r\nGainA3=262144\r\n");
}

// With the kernel that the DLL chooses, and with each one forced through the environment at
// load (a kernel that this processor lacks falls back to the choice, which gives the same hash).
TEST(BandrideDll, LongRandomSequenceGivesTheCommittedHashWithEveryKernel) {
  for (const char* kernel : {"", "reference", "sse2", "avx2"}) {
    SCOPED_TRACE(*kernel ? kernel : "chosen");
    // The DLL shares msvcrt's environment with this program; each copy chooses at its load.
    _putenv_s("PLIVOX_LEVELLER_KERNEL", kernel);
    const std::string name =
        std::string("bandride-sequence-") + (*kernel ? kernel : "chosen") + ".dll";
    PluginFolder folder(0, name.c_str());  // a fresh copy: the state of a new load
    ASSERT_NE(folder.library(), nullptr);
    DspModule* module = headerOf(folder.library())->getModule(0);
    module->libraryInstance = folder.library();
    uint64_t hash = runChecksumSequence(module, folder.iniPath());
    EXPECT_EQ(hash, expectedSequenceHash) << std::hex << "0x" << hash;
  }
  _putenv_s("PLIVOX_LEVELLER_KERNEL", "");
}

}  // namespace
