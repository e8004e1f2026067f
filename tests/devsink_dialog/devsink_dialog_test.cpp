// devsink's settings dialog (template 101) on the stand-in: what it shows, what each control
// does to the live settings, the block limits, the writer thread and the volume, what config
// saves however the dialog closes, and the statistics text. Each dialog is driven inside its
// own modal loop (winsimDriveNextDialog); timers tick only when a test fires them.
#include "engine_fixture.h"

#include <winsim_dialog.h>

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <thread>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "resource.h"
#include "settings_dialog.h"
#include "volume.h"

namespace {

// Drives the settings dialog through outputModule.config and checks its controls against
// liveSettings, the running device and the stored record. A test usually hands its steps to
// runConfig, which runs them inside the modal loop; the steps act on controls, compare, and close
// the dialog, after which config saves the record and returns. Slider moves reach liveSettings at
// once, whereas the device list is read at closing. The helpers below read groups of controls in a
// fixed order, so that one comparison covers them. One test runs config on its own thread instead,
// with a real timer.
const char* const caption = "Korvalis waveOut plug-in settings";

std::string itemText(HWND dialog, int id) {
  char text[1024];
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// CB_GETLBTEXT takes no buffer length, so the entries have to fit into the 256 bytes given here.
std::vector<std::string> listEntries(HWND dialog) {
  std::vector<std::string> entries;
  int count = static_cast<int>(SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char text[256] = "";
    SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    entries.push_back(text);
  }
  return entries;
}

// Returns the entry number, which is the device number plus 1, or -1 (CB_ERR) when nothing is
// selected.
int selection(HWND dialog) {
  return static_cast<int>(SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETCURSEL, 0, 0));
}

// The position is in slider units, not in the unit of the setting: 20 on the buffer slider stands
// for 2000 ms, and 32 on a block size slider for 32 kB.
int sliderPosition(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
}

std::vector<int> sliderPositions(HWND dialog) {
  std::vector<int> positions;
  for (int id : {IDC_BUFFER_SLIDER, IDC_PRIORITY_SLIDER, IDC_MAX_BLOCKS_SLIDER, IDC_MAX_BLOCK_SIZE_SLIDER, IDC_MIN_BLOCK_SIZE_SLIDER}) positions.push_back(sliderPosition(dialog, id));
  return positions;
}

std::vector<std::string> valueLabels(HWND dialog) {
  std::vector<std::string> labels;
  for (int id : {IDC_BUFFER_LABEL, IDC_PRIORITY_LABEL, IDC_MAX_BLOCKS_LABEL, IDC_MAX_BLOCK_SIZE_LABEL, IDC_MIN_BLOCK_SIZE_LABEL}) labels.push_back(itemText(dialog, id));
  return labels;
}

std::vector<UINT> checkBoxes(HWND dialog) {
  return {IsDlgButtonChecked(dialog, IDC_VOLUME_ENABLE), IsDlgButtonChecked(dialog, IDC_REVERSE_BALANCE),
          IsDlgButtonChecked(dialog, IDC_ALT_SETTING_MODE)};
}

bool sameRecord(const OutputSettings& a, const OutputSettings& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// An EXPECT is used because ASSERT cannot leave a function that returns a value. If the read
// fails, the caller goes on with the record as initialised to zeros, and the message names the
// file.
OutputSettings storedRecord() {
  char path[iniPathCapacity];
  iniFilePath(path);
  OutputSettings stored = {};
  EXPECT_TRUE(GetPrivateProfileStructA(settingsSection, settingsKey, &stored, sizeof stored, path))
      << "no record in " << path;
  return stored;
}

// Prepares a real owner window, the module that holds the dialog template and an INI file that no
// parallel case can touch. The lock is taken before the file is removed, since otherwise one case
// could delete the record another is about to read.
class SettingsDialog : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    outputModule.libraryInstance = GetModuleHandleA(nullptr);
    char path[iniPathCapacity];
    iniFilePath(path);
    // ctest runs the cases of this program in parallel processes, which share its INI file:
    // each case holds the file's lock from start to end.
    iniLock = open((std::string(path) + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(iniLock, 0);
    ASSERT_EQ(flock(iniLock, LOCK_EX), 0);
    remove(path);
    // The fixture's main window is only a handle for message boxes; a dialog needs a real owner.
    playerWindow = CreateWindowExA(0, "STATIC", "player", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                   nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(playerWindow);
    EngineTest::TearDown();
    // The dialog edits the global record, so it goes back to the defaults for whatever runs next
    // in this process. The lock is released last, once this case has finished with the shared
    // state.
    liveSettings = defaultSettings;
    if (iniLock >= 0) close(iniLock);  // releases the lock
  }

  // Opens the dialog through config and runs `steps` inside its loop, on this thread.
  void runConfig(std::function<void(HWND)> steps) {
    struct Context {
      std::function<void(HWND)> steps;
      bool opened = false;
    } context{std::move(steps)};
    // The callback is a plain function pointer, so the lambda captures nothing and gets its state
    // through the void pointer. The opened flag tells a dialog that never appeared from steps that
    // ran and passed.
    winsimDriveNextDialog(
        [](HWND dialog, void* c) {
          auto* context = static_cast<Context*>(c);
          context->opened = true;
          context->steps(dialog);
        },
        &context);
    outputModule.config(playerWindow);
    EXPECT_TRUE(context.opened) << "config opened no dialog";
  }

  HWND playerWindow = nullptr;
  int iniLock = -1;
};

TEST_F(SettingsDialog, OpensWithTheDefaultsAndTheTwoDevices) {
  runConfig([](HWND dialog) {
    char text[256];
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, caption);
    EXPECT_EQ(listEntries(dialog),
              (std::vector<std::string>{"Wave Mapper", "Stand-in speakers", "Stand-in recorder"}));
    EXPECT_EQ(selection(dialog), 0);
    // The defaults in slider units: 2000 ms is 20 steps of 100, priority 2, 8 blocks, 32 kB and 8
    // kB.
    EXPECT_EQ(sliderPositions(dialog), (std::vector<int>{20, 2, 8, 32, 8}));
    std::vector<std::pair<int, int>> ranges;
    for (int id : {IDC_BUFFER_SLIDER, IDC_PRIORITY_SLIDER, IDC_MAX_BLOCKS_SLIDER, IDC_MAX_BLOCK_SIZE_SLIDER, IDC_MIN_BLOCK_SIZE_SLIDER}) {
      ranges.emplace_back(SendDlgItemMessageA(dialog, id, TBM_GETRANGEMIN, 0, 0),
                          SendDlgItemMessageA(dialog, id, TBM_GETRANGEMAX, 0, 0));
    }
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 100}, {0, 3}, {2, 32}, {1, 64}, {1, 32}}));
    EXPECT_EQ(valueLabels(dialog),
              (std::vector<std::string>{"2000ms", "Highest", "8", "32kB", "8kB"}));
    EXPECT_EQ(checkBoxes(dialog), (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED, BST_UNCHECKED}));
    UINT period = 0;
    EXPECT_TRUE(winsimTimerPeriod(dialog, 1, &period));
    EXPECT_EQ(period, 333u);
    EXPECT_EQ(itemText(dialog, IDC_STATISTICS), "") << "the statistics wait for the first tick";
    winsimClickButton(dialog, IDOK);
  });
}

// Entry device + 1 is always device `device`, also when a device's name cannot be read; and a
// stored device that is not there is kept when the dialog closes without a choice.
TEST_F(SettingsDialog, DeviceListStaysAlignedWithDeviceNumbers) {
  struct Case {
    int32_t device;
    bool secondDeviceUnreadable;
    int selection;
    int32_t deviceAfterOk;
  };
  // The selection expected is device + 1 if that entry exists and -1 if not. Without a selection,
  // closing must leave the stored number alone, as with device 5. INT32_MAX is there because
  // adding 1 to it does not fit into 32 bits.
  const Case cases[] = {
      {-1, false, 0, -1},
      {0, false, 1, 0},
      {1, true, 2, 1},
      {5, false, -1, 5},   // unplugged today: kept for when it returns
      {-2, false, -1, -2},
      {INT32_MAX, false, -1, INT32_MAX},  // a corrupt stored value: no entry, kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device);
    // Clears the unreadable second device of an earlier row, which would otherwise change the
    // names in the later ones.
    winsimWaveReset();
    if (c.secondDeviceUnreadable) winsimWaveFailCaps(1, MMSYSERR_NODRIVER);
    liveSettings.device = c.device;
    runConfig([&](HWND dialog) {
      // An unreadable name is replaced by its number rather than left out; dropping the entry
      // would shift the devices after it to wrong positions.
      std::vector<std::string> second = {"Wave Mapper", "Stand-in speakers",
                                         c.secondDeviceUnreadable ? "Device 1" : "Stand-in recorder"};
      EXPECT_EQ(listEntries(dialog), second);
      EXPECT_EQ(selection(dialog), c.selection);
      winsimClickButton(dialog, IDOK);
    });
    EXPECT_EQ(liveSettings.device, c.deviceAfterOk);
    EXPECT_EQ(storedRecord().device, c.deviceAfterOk);
  }
}

TEST_F(SettingsDialog, BufferSliderStoresEveryNotification) {
  struct Case {
    const char* name;
    int code;
    int position;  // for the thumb codes
    int32_t bufferMs;
    const char* label;
  };
  // Each row starts from position 20. A step is 100 ms, so one step right gives 21 and 2100 ms; a
  // page is 20 positions, a fifth of the range, which gives 4000 ms. Position 0 stands for 50 ms,
  // not for 0. The end of a move changes nothing and stores 2000 again.
  const Case cases[] = {
      {"dragged to 0", TB_THUMBTRACK, 0, 50, "50ms"},
      {"released at 100", TB_THUMBPOSITION, 100, 10000, "10000ms"},
      {"one step right", TB_LINEDOWN, 0, 2100, "2100ms"},
      {"one step left", TB_LINEUP, 0, 1900, "1900ms"},
      {"a page right", TB_PAGEDOWN, 0, 4000, "4000ms"},
      {"Home", TB_TOP, 0, 50, "50ms"},
      {"End", TB_BOTTOM, 0, 10000, "10000ms"},
      {"end of a move", TB_ENDTRACK, 0, 2000, "2000ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    liveSettings = defaultSettings;
    runConfig([&](HWND dialog) {
      EXPECT_TRUE(winsimScrollTrackbar(dialog, IDC_BUFFER_SLIDER, c.code, c.position));
      EXPECT_EQ(liveSettings.bufferMs, c.bufferMs);
      EXPECT_EQ(itemText(dialog, IDC_BUFFER_LABEL), c.label);
      winsimClickButton(dialog, IDOK);
    });
    EXPECT_EQ(storedRecord().bufferMs, c.bufferMs);
  }
}

TEST_F(SettingsDialog, PriorityAndBlockSlidersActOnTheRunningDeviceAtOnce) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);  // 176400 bytes per second
  HANDLE writer = playbackState.writer.thread.load();
  ASSERT_NE(writer, nullptr);
  runConfig([&](HWND dialog) {
    winsimDragTrackbar(dialog, IDC_PRIORITY_SLIDER, 3);
    EXPECT_EQ(liveSettings.priority, 3);
    EXPECT_EQ(itemText(dialog, IDC_PRIORITY_LABEL), "Time Critical");
    EXPECT_EQ(GetThreadPriority(writer), THREAD_PRIORITY_TIME_CRITICAL);
    // Line up moves towards the low end, so the slider goes from 3 back to 2 and the running
    // thread follows without a reopen.
    winsimScrollTrackbar(dialog, IDC_PRIORITY_SLIDER, TB_LINEUP, 0);
    EXPECT_EQ(itemText(dialog, IDC_PRIORITY_LABEL), "Highest");
    EXPECT_EQ(GetThreadPriority(writer), THREAD_PRIORITY_HIGHEST);

    winsimDragTrackbar(dialog, IDC_MAX_BLOCKS_SLIDER, 4);
    EXPECT_EQ(itemText(dialog, IDC_MAX_BLOCKS_LABEL), "4");
    EXPECT_EQ(blockLimits.maxBlocks.load(), 4);
    winsimDragTrackbar(dialog, IDC_MIN_BLOCK_SIZE_SLIDER, 2);
    EXPECT_EQ(itemText(dialog, IDC_MIN_BLOCK_SIZE_LABEL), "2kB");
    EXPECT_EQ(liveSettings.minBlockSize, 2048);
    // 2048 scales by 176400 / 44100 = 4 to 8192. The maximum set next scales by 1, and its 16384
    // stays above this minimum, so it is not raised.
    EXPECT_EQ(blockLimits.minBlockBytes.load(), 8192);  // nominal at 44100 bytes per second
    winsimDragTrackbar(dialog, IDC_MAX_BLOCK_SIZE_SLIDER, 16);
    EXPECT_EQ(itemText(dialog, IDC_MAX_BLOCK_SIZE_LABEL), "16kB");
    EXPECT_EQ(liveSettings.maxBlockSize, 16384);
    EXPECT_EQ(blockLimits.maxBlockBytes.load(), 16384);  // nominal at 176400
    winsimClickButton(dialog, IDOK);
  });
}

TEST_F(SettingsDialog, BlockSliderBeforeAnyStreamComputesLimitsForNoBytes) {
  // At zero bytes per second both sizes scale to 0 and end at the lower bound of 1024, even with
  // the slider at 64 kB. The block count does not depend on the rate and keeps its 8.
  playbackState.bytesPerSecond.store(0);  // no stream opened yet in this process
  runConfig([](HWND dialog) {
    winsimDragTrackbar(dialog, IDC_MAX_BLOCK_SIZE_SLIDER, 64);
    EXPECT_EQ(blockLimits.minBlockBytes.load(), 1024);
    EXPECT_EQ(blockLimits.maxBlockBytes.load(), 1024);
    EXPECT_EQ(blockLimits.maxBlocks.load(), 8);
    winsimClickButton(dialog, IDOK);
  });
}

TEST_F(SettingsDialog, SetDefaultsRestoresControlsAndSettingsOnly) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  HANDLE writer = playbackState.writer.thread.load();
  liveSettings.bufferMs = 5000;
  liveSettings.maxBlocks = 20;
  liveSettings.maxBlockSize = 4096;
  liveSettings.minBlockSize = 1024;
  liveSettings.flags = flagReverseBalance | flagSoftwareVolume;
  liveSettings.device = 1;
  liveSettings.priority = 0;
  // Puts the changed settings into force before the dialog opens. The checks for 20 blocks and
  // normal priority further down need that, because they show that the button changes the record
  // but neither the limits nor the thread.
  computeBlockLimits(176400);
  applyThreadPriority();
  runConfig([&](HWND dialog) {
    EXPECT_EQ(selection(dialog), 2);
    winsimClickButton(dialog, IDC_SET_DEFAULTS);
    EXPECT_EQ(selection(dialog), 0);
    EXPECT_EQ(listEntries(dialog).size(), 3u) << "the list is rebuilt, not appended to";
    EXPECT_EQ(sliderPositions(dialog), (std::vector<int>{20, 2, 8, 32, 8}));
    EXPECT_EQ(valueLabels(dialog),
              (std::vector<std::string>{"2000ms", "Highest", "8", "32kB", "8kB"}));
    EXPECT_EQ(checkBoxes(dialog), (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED, BST_UNCHECKED}));
    EXPECT_TRUE(winsimTimerPeriod(dialog, 1, nullptr));
    // Nothing is put into force until the next open or the next move of a control.
    EXPECT_EQ(blockLimits.maxBlocks.load(), 20);
    EXPECT_EQ(GetThreadPriority(writer), THREAD_PRIORITY_NORMAL);
    winsimClickButton(dialog, IDOK);
  });
  EXPECT_TRUE(sameRecord(liveSettings, defaultSettings));
  EXPECT_TRUE(sameRecord(storedRecord(), defaultSettings));
}

TEST_F(SettingsDialog, EscAndTheCloseBoxSaveAsOkDoes) {
  struct Case {
    const char* name;
    BOOL (*leave)(HWND);
  };
  // The four ways out share one signature, so the loop can treat them alike; OK needs a wrapper
  // because clicking a button also takes the control's id.
  const Case cases[] = {
      {"OK", [](HWND d) { return winsimClickButton(d, IDOK); }},
      {"Enter", winsimPressEnter},
      {"Esc", winsimPressEscape},
      {"close box", winsimPressCloseBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    liveSettings = defaultSettings;
    runConfig([&](HWND dialog) {
      // Entry 2 is device 1. Until the dialog closes, liveSettings still holds the default of -1,
      // while the slider's 35 is already stored as 3500.
      winsimSelectComboEntry(dialog, IDC_DEVICE_LIST, 2);
      winsimDragTrackbar(dialog, IDC_BUFFER_SLIDER, 35);
      EXPECT_EQ(liveSettings.device, -1) << "the list is read only when the dialog closes";
      EXPECT_TRUE(c.leave(dialog));
      EXPECT_FALSE(winsimTimerPeriod(dialog, 1, nullptr)) << "the timer stops with the dialog";
    });
    EXPECT_EQ(liveSettings.device, 1);
    EXPECT_EQ(liveSettings.bufferMs, 3500);
    EXPECT_TRUE(sameRecord(storedRecord(), liveSettings));
  }
}

TEST_F(SettingsDialog, ConfigSavesEvenWhenTheDialogCannotBeMade) {
  // The dialog template is looked up in this module, so an invalid one keeps the dialog from being
  // made. The steps of runConfig would never run here, which is why config is called directly.
  outputModule.libraryInstance = reinterpret_cast<HINSTANCE>(0x4321);  // no such module
  liveSettings.bufferMs = 700;
  outputModule.config(playerWindow);
  EXPECT_EQ(storedRecord().bufferMs, 700);
}

TEST_F(SettingsDialog, TimerShowsTheStatisticsAndResetClearsThem) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  int64_t next = 0;
  writeStream(&next, 90000);  // above the prebuffer: blocks go to the device
  // The writer thread hands blocks to the device in its own time, so the test waits until one is
  // queued before it looks at the statistics.
  ASSERT_TRUE(eventually([] { return winsimWaveQueued() > 0; }));
  runConfig([](HWND dialog) {
    EXPECT_TRUE(winsimFireTimer(dialog, 1));
    std::string before = itemText(dialog, IDC_STATISTICS);
    EXPECT_NE(before.find("Read\t87kB\n"), std::string::npos) << before;
    winsimClickButton(dialog, IDC_RESET_STATISTICS);
    EXPECT_TRUE(winsimFireTimer(dialog, 1));
    std::string after = itemText(dialog, IDC_STATISTICS);
    // Splits the text where the counters start. Buf and Blks above that point show the present
    // state, so the reset leaves them: 90000 bytes held are still 87 of 344 kB, or 25%. The number
    // of queued blocks depends on the writer's progress and is not compared.
    size_t blks = after.find("\nRead");
    ASSERT_NE(blks, std::string::npos) << after;
    EXPECT_EQ(after.substr(blks),
              "\nRead\t0kB\nSent\t0kB\nPlayed\t0kB\nBlkLast\t0kB\nBlkAvg\t0kB\nBlkRng\t0kB-0kB\n"
              "TrigWrt\t0\nTrigDrv\t0,0\nTrigAux\t0");
    EXPECT_EQ(after.rfind("Buf\t87/344kB (25%)\nBlks\t", 0), 0u) << after;
    winsimClickButton(dialog, IDOK);
  });
}

TEST_F(SettingsDialog, EnableUntickedKeepsTheVolumeTickedAppliesItAnew) {
  ASSERT_EQ(outputModule.open(44100, 2, 16), 1997);
  outputModule.setVolume(200);
  const DWORD at200 = winsimWaveVolume();
  runConfig([&](HWND dialog) {
    winsimClickButton(dialog, IDC_VOLUME_ENABLE);
    EXPECT_EQ(liveSettings.flags & flagVolumeControl, 0);
    EXPECT_EQ(winsimWaveVolume(), at200);
    // Volume control is off, so the device keeps its level, but the new value is remembered.
    // Ticking the box again sends 100 and not the earlier 200.
    outputModule.setVolume(100);  // the player goes on meanwhile
    EXPECT_EQ(winsimWaveVolume(), at200) << "volume control is off";
    winsimClickButton(dialog, IDC_VOLUME_ENABLE);
    EXPECT_EQ(liveSettings.flags & flagVolumeControl, flagVolumeControl);
    EXPECT_EQ(winsimWaveVolume(), DWORD(0x64646464)) << "100 x 257 on both channels";

    outputModule.setPan(127);  // right only
    const DWORD rightOnly = winsimWaveVolume();
    winsimClickButton(dialog, IDC_REVERSE_BALANCE);
    EXPECT_EQ(liveSettings.flags & flagReverseBalance, flagReverseBalance);
    // The low word of a waveOut volume is the left channel and the high word the right, so
    // reversing the balance swaps the two halves.
    EXPECT_EQ(winsimWaveVolume(), (rightOnly << 16) | (rightOnly >> 16));
    winsimClickButton(dialog, IDOK);
  });
}

// Not driven from inside: config on a thread of its own, as in the player, with the timer in
// real time and the user's hand on the test's thread.
TEST_F(SettingsDialog, RealTimeTimerFillsTheStatisticsOfADialogOnAnotherThread) {
  // config blocks until the dialog closes, so it needs a thread of its own while this one looks
  // for the window by its caption and operates it.
  std::thread player([&] { outputModule.config(playerWindow); });
  HWND dialog = winsimFindDialog(caption, 10000);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(eventually([&] { return itemText(dialog, IDC_STATISTICS).rfind("Buf\t0/0kB (0%)\n", 0) == 0; }));
  EXPECT_TRUE(winsimDragTrackbar(dialog, IDC_BUFFER_SLIDER, 7));
  EXPECT_TRUE(winsimPressEscape(dialog));
  INT_PTR result = 0;
  EXPECT_TRUE(winsimWaitDialogEnd(dialog, 10000, &result));
  EXPECT_EQ(result, 1);
  // config saves after the dialog has ended, so the file is certain to hold the new record only
  // once the thread has returned.
  player.join();
  EXPECT_EQ(storedRecord().bufferMs, 700);
}

// formatStatistics alone, for a state set by hand (no device open).
TEST_F(SettingsDialog, StatisticsTextForAKnownState) {
  HWND box = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // With a ring size of zero the percentage must come out as 0 and not divide by it.
  formatStatistics(box);
  char text[1024];
  GetWindowTextA(box, text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("Buf\t0/0kB (0%)\n", 0), 0u) << text;

  // Sizes are cut to whole kB, not rounded: 100000 / 1024 = 97.7 shows as 97, and 100000 of 352256
  // bytes as 28%. The average is 4700000 / 150 = 31333 bytes, shown as 30kB.
  playbackState.ring.bytesHeld.store(100000);
  playbackState.ring.bufferSize.store(352256);
  playbackState.blocksQueued.store(5);
  blockLimits.maxBlocks.store(8);
  OutputStatistics& s = outputStatistics;
  s.read.store(3000000000LL);  // past 2^31: no wrap
  s.sent.store(4700000);
  s.played.store(4600000);
  s.blkLast.store(32768);
  s.blkSum.store(4700000);
  s.blkCount.store(150);
  s.blkMin.store(16384);
  s.blkMax.store(32768);
  s.trigWrt.store(321);
  s.trigDrvWake.store(140);
  s.trigDrvDone.store(150);
  s.trigAux.store(7);
  formatStatistics(box);
  GetWindowTextA(box, text, sizeof text);
  EXPECT_STREQ(text,
               "Buf\t97/344kB (28%)\nBlks\t5/8\nRead\t2929687kB\nSent\t4589kB\nPlayed\t4492kB\n"
               "BlkLast\t32kB\nBlkAvg\t30kB\nBlkRng\t16kB-32kB\nTrigWrt\t321\nTrigDrv\t140,150\n"
               "TrigAux\t7");
  // These counts were set by hand with no ring memory or device behind them, so they go back to
  // zero before the tear-down runs.
  playbackState.ring.bytesHeld.store(0);
  playbackState.ring.bufferSize.store(0);
  playbackState.blocksQueued.store(0);
  DestroyWindow(box);
}

}  // namespace
