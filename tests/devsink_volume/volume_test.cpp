// Volume and balance of devsink on the stand-in: device words, the software tables through the
// block pass, the three regimes, -666, clamping, and a table that outlives its device and
// format. Runs on the test's thread; the writer thread of an open device waits idle (blocks
// complete only on command and nothing is written) except in the one playback case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <winsim_test.h>
#include <winsim_wave.h>

#include "output_module.h"
#include "output_settings.h"
#include "playback_state.h"
#include "volume.h"

namespace {

constexpr uint8_t deviceMode = flagVolumeControl;
constexpr uint8_t softwareMode = flagVolumeControl | flagSoftwareVolume;
constexpr uint8_t disabled = 0;

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_ON_COMMAND);
    settingsLoaded = true;
    liveSettings = defaultSettings;
    startWithoutTable();
    winsimWaveClearLog();
  }
  // A table outlives its device: an apply in device mode releases whatever was left.
  static void startWithoutTable() {
    open(44100, 2, 16, deviceMode);
    outputModule.close();
    ASSERT_FALSE(volumeTableInfo().present);
  }
  void TearDown() override {
    if (playbackState.deviceHandle.load()) outputModule.close();
    liveSettings = defaultSettings;
    winsimFailGlobalAlloc(0);
  }
  static void open(int32_t rate, int32_t channels, int32_t bits, uint8_t flags) {
    liveSettings.flags = flags;
    ASSERT_GT(outputModule.open(rate, channels, bits), 0);
  }
  static void set(int32_t volume, int32_t balance) {
    outputModule.setVolume(volume);
    outputModule.setPan(balance);
  }
  static int setVolumeCalls() {
    std::vector<WinsimWaveLogEntry> log(winsimWaveLog(nullptr, 0));
    winsimWaveLog(log.data(), static_cast<int>(log.size()));
    int n = 0;
    for (const auto& e : log) n += e.call == WINSIM_WAVE_SET_VOLUME;
    return n;
  }
};

std::vector<int16_t> through16(std::vector<int16_t> samples) {
  applyVolumeTable(reinterpret_cast<char*>(samples.data()), static_cast<int32_t>(samples.size() * 2));
  return samples;
}

std::vector<uint8_t> through8(std::vector<uint8_t> bytes) {
  applyVolumeTable(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// A sample's value at a channel level of 0..65535: the magnitude scaled by level/65536,
// rounded away from zero.
int16_t scaledAwayFromZero(int32_t s, int64_t level) {
  int64_t m = s < 0 ? -static_cast<int64_t>(s) : s;
  int64_t r = (m * level + 65535) / 65536;
  return static_cast<int16_t>(s < 0 ? -r : r);
}

// Writes the samples in the player's largest pieces, waiting for room, lets them play out and
// reads back what the device played.
void playToTheEnd(const std::vector<int16_t>& samples, std::vector<int16_t>* played) {
  const char* bytes = reinterpret_cast<const char*>(samples.data());
  for (size_t at = 0; at < samples.size() * 2; at += PLIVOX_MAX_WRITE_BYTES) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(PLIVOX_MAX_WRITE_BYTES, samples.size() * 2 - at));
    for (int i = 0; i < 10000 && outputModule.canWrite() < n; ++i) Sleep(1);
    ASSERT_GE(outputModule.canWrite(), n);
    outputModule.write(const_cast<char*>(bytes + at), n);
  }
  for (int i = 0; i < 10000 && outputModule.isPlaying(); ++i) Sleep(1);
  ASSERT_EQ(outputModule.isPlaying(), 0);
  played->assign(samples.size(), 0);
  ASSERT_EQ(winsimWavePlayed(played->data(), played->size() * 2), played->size() * 2);
}

TEST_F(VolumeTest, DeviceWordFromVolumeAndBalance) {
  struct Case {
    int32_t volume, balance;
    uint8_t flags;
    DWORD word;
  } cases[] = {
      {128, 0, deviceMode, 0x80808080u},
      {255, 127, deviceMode, 0xFFFF0000u},
      {255, 127, deviceMode | flagReverseBalance, 0x0000FFFFu},
      {255, 64, deviceMode, 0xFFFF7EFDu},
      {255, -64, deviceMode, 0x7EFDFFFFu},
      {0, 0, deviceMode, 0u},
      {0, -90, deviceMode | flagReverseBalance, 0u},
  };
  open(44100, 2, 16, deviceMode);
  for (const Case& c : cases) {
    liveSettings.flags = c.flags;
    set(c.volume, c.balance);
    EXPECT_EQ(winsimWaveVolume(), c.word) << "volume " << c.volume << " balance " << c.balance
                                          << " flags " << int(c.flags);
  }
  EXPECT_FALSE(volumeTableInfo().present);
}

TEST_F(VolumeTest, MinusSixSixSixKeepsTheStoredValuesAndAppliesThemAgain) {
  set(100, -30);
  open(44100, 2, 16, deviceMode);  // open applies the stored values
  const DWORD word = winsimWaveVolume();
  EXPECT_EQ(word, (DWORD(100 * 257 * 97 / 127) << 16) | (100 * 257));
  winsimWaveClearLog();
  outputModule.setVolume(PLIVOX_KEEP_VOLUME);
  outputModule.setPan(PLIVOX_KEEP_VOLUME);
  EXPECT_EQ(currentVolume(), 100);
  EXPECT_EQ(currentBalance(), -30);
  EXPECT_EQ(setVolumeCalls(), 2);
  EXPECT_EQ(winsimWaveVolume(), word);
}

TEST_F(VolumeTest, ValuesAreClampedOnlyWithADeviceOpen) {
  set(300, -128);
  EXPECT_EQ(currentVolume(), 300);
  EXPECT_EQ(currentBalance(), -128);
  EXPECT_EQ(setVolumeCalls(), 0);
  open(44100, 2, 16, deviceMode);
  EXPECT_EQ(currentVolume(), 255);
  EXPECT_EQ(currentBalance(), -127);
  EXPECT_EQ(winsimWaveVolume(), 0x0000FFFFu);  // right silenced
  set(-5, 500);
  EXPECT_EQ(currentVolume(), 0);
  EXPECT_EQ(currentBalance(), 127);
}

TEST_F(VolumeTest, SoftwareTable16BitMonoFollowsTheVolumeAlone) {
  open(44100, 1, 16, softwareMode);
  set(128, 127);  // the balance does not act on a mono table
  EXPECT_EQ(winsimWaveVolume(), 0xFFFFFFFFu);  // full when the table was allocated
  EXPECT_EQ(volumeTableInfo().sizeBytes, 131076);
  EXPECT_EQ(through16({1000, -1000, -32768, 32767, 1, -1, 0, 3}),
            (std::vector<int16_t>{500, -500, -16384, 16383, 0, 0, 0, 1}));
}

TEST_F(VolumeTest, SoftwareTable16BitStereoHasEveryMagnitudeInBothHalves) {
  struct Case {
    int32_t volume, balance, left, right;
  } cases[] = {{128, 0, 32896, 32896}, {200, -50, 51400, 77 * 51400 / 127}, {90, 100, 27 * 23130 / 127, 23130}};
  open(44100, 2, 16, softwareMode);
  // Every sample value in the left channel, the same values reversed in the right.
  std::vector<int16_t> block;
  for (int32_t s = -32768; s <= 32767; ++s) {
    block.push_back(static_cast<int16_t>(s));
    block.push_back(static_cast<int16_t>(-1 - s));
  }
  for (const Case& c : cases) {
    set(c.volume, c.balance);
    std::vector<int16_t> out = through16(block);
    for (size_t i = 0; i < block.size(); ++i) {
      const int16_t want = scaledAwayFromZero(block[i], i % 2 ? c.right : c.left);
      if (out[i] != want) {
        ADD_FAILURE() << "volume " << c.volume << " balance " << c.balance << ": sample " << block[i]
                      << (i % 2 ? " right" : " left") << " became " << out[i] << ", want " << want;
        break;
      }
    }
  }
  set(128, 0);
  EXPECT_EQ(through16({1000, -1000}), (std::vector<int16_t>{502, -502}));
  set(255, 127);
  EXPECT_EQ(through16({1000, -1000, -32768, 32767, 5, 0}), (std::vector<int16_t>{0, -1000, 0, 32767, 0, 0}));
}

TEST_F(VolumeTest, SoftwareTables8Bit) {
  open(22050, 2, 8, softwareMode);
  set(128, 0);
  EXPECT_EQ(volumeTableInfo().sizeBytes, 512);
  // Scaled toward 0, not toward the midpoint; a trailing odd byte is left alone.
  EXPECT_EQ(through8({200, 200, 128, 255, 200}), (std::vector<uint8_t>{100, 100, 64, 127, 200}));
  outputModule.close();

  open(8000, 1, 8, softwareMode);
  set(0, 0);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(through8(all), std::vector<uint8_t>(256, 0));
}

TEST_F(VolumeTest, FullVolumeCentredPassesBlocksUnchangedEvenWithATable) {
  open(22050, 2, 8, softwareMode);
  set(255, 0);  // an 8-bit table at full volume would still lower every byte by one
  ASSERT_TRUE(volumeTableInfo().present);
  EXPECT_EQ(through8({200, 255, 1, 7}), (std::vector<uint8_t>{200, 255, 1, 7}));

  // Disabled: the stored values still decide whether the last table is applied.
  set(128, 0);
  liveSettings.flags = disabled;
  set(255, 0);
  EXPECT_EQ(through8({200, 200}), (std::vector<uint8_t>{200, 200}));
  set(100, 0);
  EXPECT_EQ(through8({200, 200}), (std::vector<uint8_t>{100, 100}));  // the table of 128
}

TEST_F(VolumeTest, RebuildingTheTableLeavesTheDeviceAlone) {
  open(44100, 2, 16, softwareMode);
  set(128, 0);
  winsimWaveClearLog();
  set(64, 20);
  EXPECT_EQ(setVolumeCalls(), 0);
  EXPECT_EQ(winsimWaveVolume(), 0xFFFFFFFFu);
}

TEST_F(VolumeTest, SwitchingFromSoftwareToDeviceMode) {
  open(44100, 2, 16, softwareMode);
  set(128, 0);
  // With volume control disabled nothing changes: the old table stays in use.
  winsimWaveClearLog();
  liveSettings.flags = disabled;
  outputModule.setVolume(PLIVOX_KEEP_VOLUME);
  EXPECT_TRUE(volumeTableInfo().present);
  EXPECT_EQ(setVolumeCalls(), 0);
  EXPECT_EQ(through16({1000, 1000}), (std::vector<int16_t>{502, 502}));
  // Enabled: the table is released and the device word takes over.
  liveSettings.flags = deviceMode;
  outputModule.setVolume(PLIVOX_KEEP_VOLUME);
  EXPECT_FALSE(volumeTableInfo().present);
  EXPECT_EQ(volumeTableInfo().sizeBytes, 0);
  EXPECT_EQ(winsimWaveVolume(), 0x80808080u);
  EXPECT_EQ(through16({1000, 1000}), (std::vector<int16_t>{1000, 1000}));
}

TEST_F(VolumeTest, A24BitFormatGetsTheWideTableAndPassesUnchanged) {
  open(44100, 2, 24, softwareMode);
  set(128, 0);
  VolumeTableInfo info = volumeTableInfo();
  EXPECT_TRUE(info.present);
  EXPECT_EQ(info.sizeBytes, 131076);
  EXPECT_EQ(winsimWaveVolume(), 0xFFFFFFFFu);
  EXPECT_EQ(through8({1, 2, 3, 4, 5, 6, 200}), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 200}));
}

TEST_F(VolumeTest, WriterThreadScalesEachBlockBeforeTheDeviceGetsIt) {
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  set(128, 0);
  open(44100, 2, 16, softwareMode);
  std::vector<int16_t> samples(4097 * 2);  // an odd number of frames: a short last block
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(static_cast<int32_t>((i * 7919) % 65536) - 32768);
  std::vector<int16_t> played;
  ASSERT_NO_FATAL_FAILURE(playToTheEnd(samples, &played));
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(played[i], scaledAwayFromZero(samples[i], 32896)) << "sample " << i << " was " << samples[i];
}

// A block whose write the device refused is sent again later, maybe cut otherwise: each byte
// still goes through the table exactly once.
TEST_F(VolumeTest, RefusedWritesDoNotScaleABlockTwice) {
  for (int refusals : {1, 3}) {
    SCOPED_TRACE(refusals);
    winsimWaveReset();
    winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
    set(128, 0);
    open(44100, 2, 16, softwareMode);
    winsimWaveFail(WINSIM_WAVE_WRITE, refusals, MMSYSERR_NOMEM);
    const std::vector<int16_t> samples(20000 * 2, 20000);
    std::vector<int16_t> played;
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(samples, &played));
    for (size_t i = 0; i < played.size(); ++i)
      ASSERT_EQ(played[i], scaledAwayFromZero(20000, 32896)) << "sample " << i;
    outputModule.close();
  }
}

// A table outlives its device: the next open may have another format.
TEST_F(VolumeTest, OpenRefitsATableOfAnotherFormat) {
  struct Case {
    const char* what;
    uint8_t flagsAtSecondOpen;
  } cases[] = {{"software mode", softwareMode}, {"volume control disabled", disabled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startWithoutTable();
    set(128, 0);
    open(8000, 2, 8, softwareMode);
    ASSERT_EQ(volumeTableInfo().sizeBytes, 512);
    outputModule.close();

    // A 16-bit stream needs the 131076-byte table; the new device goes to full volume.
    open(44100, 2, 16, c.flagsAtSecondOpen);
    VolumeTableInfo info = volumeTableInfo();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.sizeBytes, 131076);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(winsimWaveVolume(), 0xFFFFFFFFu);
    EXPECT_EQ(through16({1000, -1000, -32768, 32767}), (std::vector<int16_t>{502, -502, -16448, 16448}));
    outputModule.close();

    // Back to 8 bits: the big table is kept and refilled for the 8-bit layout.
    open(8000, 1, 8, c.flagsAtSecondOpen);
    info = volumeTableInfo();
    EXPECT_EQ(info.sizeBytes, 131076);
    EXPECT_EQ(info.bitsPerSample, 8);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(through8({200, 255, 0}), (std::vector<uint8_t>{100, 127, 0}));
    outputModule.close();
  }
}

TEST_F(VolumeTest, DisabledRefitKeepsTheLevelsThatWereInForce) {
  set(128, 0);
  open(8000, 2, 8, softwareMode);
  outputModule.close();
  set(50, 0);  // stored while disabled: not put into force
  open(44100, 2, 16, disabled);
  EXPECT_EQ(through16({1000, -1000}), (std::vector<int16_t>{502, -502}));
}

TEST_F(VolumeTest, TableWithoutMemoryPassesBlocksAndKeepsTheDeviceWord) {
  open(44100, 2, 16, deviceMode);
  set(100, 0);
  const DWORD lastWord = winsimWaveVolume();
  liveSettings.flags = softwareMode;
  winsimFailGlobalAlloc(1);
  outputModule.setVolume(128);
  EXPECT_FALSE(volumeTableInfo().present);
  EXPECT_EQ(winsimWaveVolume(), lastWord);
  EXPECT_EQ(through16({1000, -1000}), (std::vector<int16_t>{1000, -1000}));
  // The next apply that gets the memory builds the table as usual.
  outputModule.setVolume(PLIVOX_KEEP_VOLUME);
  EXPECT_TRUE(volumeTableInfo().present);
  EXPECT_EQ(winsimWaveVolume(), 0xFFFFFFFFu);
  EXPECT_EQ(through16({1000, -1000}), (std::vector<int16_t>{502, -502}));
}

}  // namespace
