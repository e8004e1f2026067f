// OutputSettings from the INI file, the block limits and the priority table.
#include <stdio.h>
#include <string.h>

#include <string>

#include "engine_fixture.h"

namespace {

// Checks how the output settings travel between the INI file, the live record and the limits
// derived from it. The file tests place raw records or damaged text under a fixed section and key,
// clear settingsLoaded, call loadSettings and compare liveSettings with the expected bytes. Other
// tests run validSettings, computeBlockLimits and the priority functions over tables of values,
// without the file. liveSettings and settingsLoaded are global and outlive a test, so the fixture
// resets them and deletes the file.
class SettingsTest : public EngineTest {
 protected:
  // The base set-up runs first, so that zeroing the record and clearing settingsLoaded have the
  // last word. If the flag stayed true from an earlier test, loadSettings would keep the old
  // record and not take the one in the file.
  void SetUp() override {
    EngineTest::SetUp();
    iniFilePath(path);
    remove(path);
    settingsLoaded = false;
    memset(&liveSettings, 0, sizeof liveSettings);
  }
  void TearDown() override {
    remove(path);
    EngineTest::TearDown();
  }
  // Writes the record unchecked, which lets a test store values that loading must refuse. The
  // platform appends a matching checksum, so such a record still arrives intact and its refusal
  // comes from the program's own checks.
  void store(const OutputSettings& record) {
    ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", (LPVOID)&record, sizeof record, path));
  }
  char path[iniPathCapacity];
};

// The dialog's "Defaults" stores a whole record: every field, none left behind.
TEST_F(SettingsTest, StoringARecordSetsEveryFieldOfTheLiveOne) {
  liveSettings = defaultSettings;
  const OutputSettings other = {24, 0, 7, 32, 0, 50, 1024, 32768, 3};
  storeLiveSettings(other);
  EXPECT_EQ(memcmp(&liveSettings, &other, sizeof other), 0);
}

TEST_F(SettingsTest, DefaultsWithoutFileOrKey) {
  loadSettings();
  const OutputSettings expected = {24, 2, 1, 8, 0, 2000, 32768, 8192, -1};
  EXPECT_EQ(memcmp(&liveSettings, &expected, sizeof expected), 0);
  EXPECT_EQ(memcmp(&defaultSettings, &expected, sizeof expected), 0);

  // A file with the section but another key gives the defaults too.
  settingsLoaded = false;
  // Without the zeroing, the defaults left by the first load would satisfy the comparison even if
  // this load did nothing.
  memset(&liveSettings, 0, sizeof liveSettings);
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "Other", (LPVOID)&expected, sizeof expected, path));
  loadSettings();
  EXPECT_EQ(memcmp(&liveSettings, &expected, sizeof expected), 0);
}

TEST_F(SettingsTest, StoredRecordIsReadOnceAndAWrongSizeIsRejected) {
  OutputSettings stored = defaultSettings;
  stored.bufferMs = 700;
  stored.device = 1;
  store(stored);
  loadSettings();
  EXPECT_EQ(liveSettings.bufferMs, 700);
  EXPECT_EQ(liveSettings.device, 1);

  // Later loads keep the live (possibly edited) record, whatever the file says now.
  liveSettings.priority = 0;
  stored.bufferMs = 900;
  store(stored);
  loadSettings();
  EXPECT_EQ(liveSettings.bufferMs, 700);
  EXPECT_EQ(liveSettings.priority, 0);

  // A record whose size field is not 24 is not taken at all.
  settingsLoaded = false;
  // The text is well formed and its checksum matches, so here the refusal rests on the size field
  // alone.
  stored.size = 25;
  store(stored);
  loadSettings();
  EXPECT_EQ(memcmp(&liveSettings, &defaultSettings, sizeof liveSettings), 0);

  // Neither is a value of another length.
  settingsLoaded = false;
  // The first byte is 24, so the size field looks right; the length of 20 bytes is what rules the
  // value out.
  const char shortValue[20] = {24};
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", (LPVOID)shortValue, sizeof shortValue, path));
  loadSettings();
  EXPECT_EQ(memcmp(&liveSettings, &defaultSettings, sizeof liveSettings), 0);
}

// A value whose text fails the platform's check (checksum, a bad digit, a wrong length) is not
// used at all, not even the part before the fault.
TEST_F(SettingsTest, ValueThatFailsItsChecksumGivesTheDefaults) {
  OutputSettings stored = defaultSettings;
  stored.bufferMs = 700;
  store(stored);
  char text[128];
  // 24 bytes give 48 hex digits and the checksum byte adds two, hence 50 characters, with the
  // checksum at positions 48 and 49.
  ASSERT_EQ(GetPrivateProfileStringA("Out_mm2", "ConfigStruct2", "", text, sizeof text, path), 50u);
  const std::string good = text;
  // Gives a different digit that is still valid hexadecimal, so the changed value fails by its
  // checksum and not by its form.
  auto flip = [](char c) { return c == '0' ? '1' : '0'; };
  std::string badChecksum = good, badDigit = good;
  badChecksum[49] = flip(badChecksum[49]);
  badDigit[20] = 'G';  // half-way: bufferMs is already read when the digit fails
  for (const std::string& value : {badChecksum, badDigit, good.substr(0, 48)}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(WritePrivateProfileStringA("Out_mm2", "ConfigStruct2", value.c_str(), path));
    settingsLoaded = false;
    loadSettings();
    EXPECT_EQ(memcmp(&liveSettings, &defaultSettings, sizeof liveSettings), 0);
  }
}

// Each field that the dialog could not have set is taken at its default; the others stay.
TEST(StoredSettings, FieldsOutsideWhatTheDialogSetsAreTakenAtTheirDefaults) {
  // The rows sit at the edges of what the sliders can produce. Buffer times are 50 or a multiple
  // of 100 up to 10000, so 150 is refused although it lies within the range. Block sizes are whole
  // kB, so 66560 (65 kB) and 33792 (33 kB) are one step too far.
  const struct {
    const char* field;
    void (*set)(OutputSettings&);
    bool kept;
  } cases[] = {
      {"priority 3", [](OutputSettings& s) { s.priority = 3; }, true},
      {"priority 4", [](OutputSettings& s) { s.priority = 4; }, false},
      {"priority -1", [](OutputSettings& s) { s.priority = -1; }, false},
      {"flags 0xFF", [](OutputSettings& s) { s.flags = 0xFF; }, true},  // the dialog keeps bits 3..7
      {"maxBlocks 2", [](OutputSettings& s) { s.maxBlocks = 2; }, true},
      {"maxBlocks 1", [](OutputSettings& s) { s.maxBlocks = 1; }, false},
      {"maxBlocks 33", [](OutputSettings& s) { s.maxBlocks = 33; }, false},
      {"reserved 7", [](OutputSettings& s) { s.reserved = 7; }, false},
      {"bufferMs 50", [](OutputSettings& s) { s.bufferMs = 50; }, true},
      {"bufferMs 10000", [](OutputSettings& s) { s.bufferMs = 10000; }, true},
      {"bufferMs 150", [](OutputSettings& s) { s.bufferMs = 150; }, false},
      {"bufferMs 12000000", [](OutputSettings& s) { s.bufferMs = 12000000; }, false},
      {"bufferMs 0", [](OutputSettings& s) { s.bufferMs = 0; }, false},
      {"maxBlockSize 65536", [](OutputSettings& s) { s.maxBlockSize = 65536; }, true},
      {"maxBlockSize 66560", [](OutputSettings& s) { s.maxBlockSize = 66560; }, false},
      {"maxBlockSize 1000", [](OutputSettings& s) { s.maxBlockSize = 1000; }, false},
      {"minBlockSize 1024", [](OutputSettings& s) { s.minBlockSize = 1024; }, true},
      {"minBlockSize 33792", [](OutputSettings& s) { s.minBlockSize = 33792; }, false},
      {"minBlockSize -1024", [](OutputSettings& s) { s.minBlockSize = -1024; }, false},
      {"device 3", [](OutputSettings& s) { s.device = 3; }, true},
      {"device -2", [](OutputSettings& s) { s.device = -2; }, true},  // "no selection"
      {"device -3", [](OutputSettings& s) { s.device = -3; }, false},
  };
  for (const auto& c : cases) {
    OutputSettings stored = defaultSettings;
    c.set(stored);
    const OutputSettings taken = validSettings(stored);
    // One field at most differs from the defaults, so refusing it must give back exactly the
    // default record.
    const OutputSettings& expected = c.kept ? stored : defaultSettings;
    EXPECT_EQ(memcmp(&taken, &expected, sizeof taken), 0) << c.field;
  }
}

// Reading is put off until open. 1000 ms at 176400 bytes per second would need 176400 bytes; cut
// down to whole kB that is 176128, which lasts 998.46 ms and is reported as 998.
TEST_F(SettingsTest, InitAndQuitReadNothingAndOpenReadsTheFile) {
  OutputSettings stored = defaultSettings;
  stored.bufferMs = 1000;
  store(stored);
  outputModule.init();
  outputModule.quit();
  outputModule.init();
  EXPECT_FALSE(settingsLoaded);
  EXPECT_EQ(liveSettings.size, 0u);
  EXPECT_EQ(outputModule.open(44100, 2, 16), 998);  // a 176128-byte ring: 1000 ms read at open
  EXPECT_EQ(liveSettings.bufferMs, 1000);
}

TEST_F(SettingsTest, SaveWritesTheLiveRecordBesideTheExecutable) {
  loadSettings();
  liveSettings.maxBlocks = 3;
  liveSettings.flags = 0x85;
  saveSettings();
  OutputSettings back;
  ASSERT_TRUE(GetPrivateProfileStructA("Out_mm2", "ConfigStruct2", &back, sizeof back, path));
  EXPECT_EQ(memcmp(&back, &liveSettings, sizeof back), 0);

  char exe[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, exe, sizeof exe);
  ASSERT_GT(length, 0u);
  // Holds as long as the test program's own file name has no dot, because only then is .ini
  // appended rather than put in place of an extension.
  EXPECT_EQ(std::string(path), std::string(exe) + ".ini");
}

// The path is rewritten in place and can grow by four characters, as "player" does, so the buffer
// needs that room.
TEST(IniPath, ExtensionIsReplacedOrIniAppended) {
  const struct {
    const char* executable;
    const char* ini;
  } cases[] = {
      {"/opt/plivox/plivox.exe", "/opt/plivox/plivox.ini"},
      {"/opt/plivox/plivox", "/opt/plivox/plivox.ini"},
      {"/opt/plivox-1.2/plivox", "/opt/plivox-1.2/plivox.ini"},  // the dot is a folder's
      {"/home/a.b/player.bin", "/home/a.b/player.ini"},
      {"player", "player.ini"},
  };
  for (const auto& c : cases) {
    char path[iniPathCapacity];
    strcpy(path, c.executable);
    replaceExtensionWithIni(path);
    EXPECT_STREQ(path, c.ini) << c.executable;
  }
}

// The minimum size is nominal at 44100 bytes per second and the maximum at 176400. Both scale with
// the rate, go up to a whole kB and are then bounded. At 192000 each scales to about 35666: the
// maximum goes up to 35840, while the minimum is cut to its upper bound of 32768.
TEST_F(EngineTest, BlockLimitsFollowTheByteRate) {
  const struct {
    int32_t bytesPerSecond;
    int32_t minBytes, maxBytes;
  } cases[] = {
      {0, 1024, 1024},          {8000, 2048, 2048},       {22050, 4096, 4096},
      {88200, 16384, 16384},    {176400, 32768, 32768},   {192000, 32768, 35840},
      {384000, 32768, 65536},
  };
  for (const auto& c : cases) {
    computeBlockLimits(c.bytesPerSecond);
    EXPECT_EQ(blockLimits.maxBlocks.load(), 8) << c.bytesPerSecond;
    EXPECT_EQ(blockLimits.minBlockBytes.load(), c.minBytes) << c.bytesPerSecond;
    EXPECT_EQ(blockLimits.maxBlockBytes.load(), c.maxBytes) << c.bytesPerSecond;
  }

  // 1 kB sizes at CD rate: the maximum is raised to the minimum.
  liveSettings.minBlockSize = 1024;
  liveSettings.maxBlockSize = 1024;
  computeBlockLimits(176400);
  EXPECT_EQ(blockLimits.minBlockBytes.load(), 4096);
  EXPECT_EQ(blockLimits.maxBlockBytes.load(), 4096);

  // A size whose scaling overflows (MulDiv gives -1) ends at the lower bound; a size that
  // scales to just below 2^31 ends at the upper bound instead of wrapping negative.
  liveSettings.minBlockSize = INT32_MAX;
  liveSettings.maxBlockSize = INT32_MAX;
  computeBlockLimits(176400);
  EXPECT_EQ(blockLimits.minBlockBytes.load(), 1024);
  EXPECT_EQ(blockLimits.maxBlockBytes.load(), 65536);
  // At this rate the minimum's factor is 1, so INT32_MAX no longer overflows in the scaling and
  // meets the upper bound instead.
  computeBlockLimits(44100);
  EXPECT_EQ(blockLimits.minBlockBytes.load(), 32768);
}

TEST_F(EngineTest, MaxBlocksIsClampedTo2Through32) {
  const struct {
    int8_t stored;
    int32_t limit;
  } cases[] = {{0, 2}, {1, 2}, {-1, 2}, {-128, 2}, {2, 2}, {32, 32}, {33, 32}, {127, 32}};
  for (const auto& c : cases) {
    liveSettings.maxBlocks = c.stored;
    computeBlockLimits(176400);
    // The cast makes a failure print a number; an int8_t would be streamed as a character.
    EXPECT_EQ(blockLimits.maxBlocks.load(), c.limit) << int(c.stored);
  }
}

// Outside 0 to 3 the two functions part ways: the name is one fixed fallback, while the platform
// value is that of the nearer end, so -1 acts as 0 and 7 as 3.
TEST(Priority, NamesAndPlatformPriorities) {
  const struct {
    int32_t index;
    const char* name;
    int platform;
  } cases[] = {
      {0, "Normal", THREAD_PRIORITY_NORMAL},
      {1, "Above Normal", THREAD_PRIORITY_ABOVE_NORMAL},
      {2, "Highest", THREAD_PRIORITY_HIGHEST},
      {3, "Time Critical", THREAD_PRIORITY_TIME_CRITICAL},
      {-1, "Above Normal", THREAD_PRIORITY_NORMAL},
      {7, "Above Normal", THREAD_PRIORITY_TIME_CRITICAL},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(priorityName(c.index), c.name) << c.index;
    EXPECT_EQ(threadPriorityFor(c.index), c.platform) << c.index;
  }
}

TEST_F(EngineTest, ThreadPriorityActsOnTheWriterThreadOnly) {
  applyThreadPriority();  // no device: nothing to set, nothing breaks
  liveSettings.priority = 7;
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  EXPECT_EQ(GetThreadPriority(playbackState.writer.thread.load()), THREAD_PRIORITY_TIME_CRITICAL);
  liveSettings.priority = -1;
  applyThreadPriority();
  EXPECT_EQ(GetThreadPriority(playbackState.writer.thread.load()), THREAD_PRIORITY_NORMAL);
}

}  // namespace
