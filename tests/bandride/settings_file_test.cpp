// LevellerSettings in plugin.ini beside the library: load at init, save at quit, through the
// platform's profile calls (the stand-in on native, kernel32 under Wine).
#include <gtest/gtest.h>

#include <vector>

#include "process_samples.h"
#include "state_fixture.h"
#include "plivox_dsp.h"
#include "plugin_folder.h"

// Drives init and quit against a plugin.ini in a temporary folder and checks either the live
// choices and gains or the text left in the file. The module finds the file through
// libraryInstance, so that handle must be set, and any planted text written, before init. Choices,
// gains and the module record are global: SetUp resets the values and TearDown clears the handle.
extern "C" DspHeader* plivoxDSPGetHeader2(void);

namespace {

// The fields follow the order of the keys in the file, and the expected values below are brace
// lists that depend on it.
struct Stored { int32_t range, speed, bass, low, middle, high; };

Stored current() {
  const LevellerSettings& s = levellerSettings;
  return {s.range.load(), s.speed.load(), s.bass.load(), levellerState.bandGain[bandLow].load(),
          levellerState.bandGain[bandMiddle].load(), levellerState.bandGain[bandHigh].load()};
}

void expectStored(const Stored& actual, const Stored& expected) {
  EXPECT_EQ(actual.range, expected.range);
  EXPECT_EQ(actual.speed, expected.speed);
  EXPECT_EQ(actual.bass, expected.bass);
  EXPECT_EQ(actual.low, expected.low);
  EXPECT_EQ(actual.middle, expected.middle);
  EXPECT_EQ(actual.high, expected.high);
}

// Carriage returns are dropped, so CRLF and LF files compare equal. A last line without a line end
// is kept, and a final line end adds no empty entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLevellerState();
    module = plivoxDSPGetHeader2()->getModule(0);
  }
  // A test's PluginFolder is destroyed before TearDown runs, so by now the handle belongs to a
  // freed library.
  void TearDown() override { module->libraryInstance = nullptr; }
  void use(const PluginFolder& folder) {
    ASSERT_NE(folder.library(), nullptr);
    module->libraryInstance = folder.library();
  }
  DspModule* module = nullptr;
};

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndQuitWritesAllKeysInOrder) {
  PluginFolder folder;
  use(folder);
  EXPECT_EQ(module->init(module), 0);
  // 262144 is a gain of 2.0 while the reset leaves 1.0, so these values show that init set the
  // gains even without a file.
  expectStored(current(), {2, 2, 1, 262144, 262144, 262144});
  module->quit(module);
  const std::vector<std::string> expected = {"[Marrowvane]", "Range=2",       "Speed=2",
                                             "Bass=1",       "GainA1=262144", "GainA2=262144",
                                             "GainA3=262144"};
  EXPECT_EQ(lines(folder.iniText()), expected);
}

TEST_F(SettingsFile, StoredValuesAreTakenKeyByKey) {
  struct Case { const char* text; Stored expected; };
  // Gains below 131072 (1.0) are raised to it: 1000, 0, -5 and 131071 all load as 1.0, while
  // 1048576 (8.0) is kept. Choices are taken as written, even 7, 5 and 0. A Range under [Other]
  // does not count, so that case keeps 2.
  const Case cases[] = {
      {"[Marrowvane]\r\nSpeed=4\r\n", {2, 4, 1, 0x40000, 0x40000, 0x40000}},
      {"[Marrowvane]\r\nGainA1=1000\r\nGainA2=0\r\nGainA3=-5\r\n", {2, 2, 1, q17One, q17One, q17One}},
      {"[Marrowvane]\r\nGainA1=1048576\r\nGainA2=131071\r\nGainA3=131072\r\n",
       {2, 2, 1, 1048576, q17One, q17One}},
      {"[Marrowvane]\r\nRange=7\r\nSpeed=5\r\nBass=0\r\n", {7, 5, 0, 0x40000, 0x40000, 0x40000}},
      {"[Other]\r\nRange=3\r\n[Marrowvane]\r\nBass=3\r\n", {2, 2, 3, 0x40000, 0x40000, 0x40000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Init keeps the current choice where a key is missing, so without this reset one case's
    // choices would show up in the next.
    resetLevellerState();
    PluginFolder folder;
    use(folder);
    folder.writeIni(c.text);
    EXPECT_EQ(module->init(module), 0);
    expectStored(current(), c.expected);
  }
}

TEST_F(SettingsFile, ChoicesOutsideTheirRangesRoundTrip) {
  PluginFolder folder;
  use(folder);
  folder.writeIni("[Marrowvane]\r\nRange=7\r\nSpeed=-3\r\n");
  module->init(module);
  module->quit(module);
  const std::string ini = folder.iniPath();
  // The call returns an unsigned value; the cast turns 4294967293 back into -3 for the Speed check
  // below.
  EXPECT_EQ(static_cast<int32_t>(GetPrivateProfileIntA("Marrowvane", "Range", 0, ini.c_str())), 7);
  EXPECT_EQ(static_cast<int32_t>(GetPrivateProfileIntA("Marrowvane", "Speed", 0, ini.c_str())), -3);
}

TEST_F(SettingsFile, QuitKeepsOtherSectionsAndKeys) {
  PluginFolder folder;
  use(folder);
  folder.writeIni("[Other]\r\nkeep=1\r\n[Marrowvane]\r\nExtra=yes\r\nRange=3\r\n");
  module->init(module);
  module->quit(module);
  const std::string ini = folder.iniPath();
  char text[16];
  GetPrivateProfileStringA("Marrowvane", "Extra", "", text, sizeof text, ini.c_str());
  EXPECT_STREQ(text, "yes");
  EXPECT_EQ(GetPrivateProfileIntA("Other", "keep", 0, ini.c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileIntA("Marrowvane", "Range", 0, ini.c_str()), 3u);
  // The planted file had no GainA3: quit wrote the value that init had filled in.
  EXPECT_EQ(GetPrivateProfileIntA("Marrowvane", "GainA3", 0, ini.c_str()), 262144u);
}

TEST_F(SettingsFile, ASecondInitWithoutFileKeepsTheChoicesButResetsTheGains) {
  PluginFolder folder;
  use(folder);
  module->init(module);
  // A missing choice key falls back to the live setting, so 3 survives the second init. A missing
  // gain key falls back to 2.0 whatever was learnt, here 4.5.
  levellerSettings.range = 3;  // the dialog's choice
  levellerState.bandGain[bandMiddle] = 0x90000;
  module->init(module);
  expectStored(current(), {3, 2, 1, 262144, 262144, 262144});
}

// The folder's name plus "plugin.ini" no longer fits 260 bytes (the library's own, shorter
// name still does), or the library's name itself is cut: no file is read or written, not even
// at a shortened path.
TEST_F(SettingsFile, APathThatDoesNotFitIsNeitherReadNorWritten) {
  struct Case { size_t folderLength; const char* fileName; };
  // 252 bytes of folder plus 3 for "b.x" make 255, which fits 260 with the terminator; plus 10 for
  // "plugin.ini" they make 262, which does not.
  std::vector<Case> cases = {{252, "b.x"}};
#ifndef _WIN32
  // The real platform loads no library from beyond MAX_PATH: a cut name arises only here.
  cases.push_back({300, "bandride.lib"});
#endif
  for (Case c : cases) {
    SCOPED_TRACE(c.folderLength);
    resetLevellerState();
    PluginFolder folder(c.folderLength, c.fileName);
    ASSERT_NE(folder.library(), nullptr);
    const std::string planted = "[Marrowvane]\r\nRange=3\r\n";
    folder.writeIni(planted);
    module->libraryInstance = folder.library();
    // 1 differs from both the planted 3 and the built-in 2, so it shows that init neither read the
    // file nor restored a default.
    levellerSettings.range = 1;
    EXPECT_EQ(module->init(module), 0);
    expectStored(current(), {1, 2, 1, q17One, q17One, q17One});
    module->quit(module);
    EXPECT_EQ(folder.iniText(), planted);
    // The search starts at the root because a shortened path could end in one of the parent
    // folders.
    int iniFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.root()))
      iniFiles += entry.path().filename() == "plugin.ini";
    EXPECT_EQ(iniFiles, 1);
  }
}

}  // namespace
