// The settings dialog of devsink (template 101 of devsink.rc) and its statistics text.
// Every change the user makes is written into liveSettings at once (priority, block limits and
// volume options act on a running device at once); config saves the record however the dialog
// closes. The statistics box is refreshed by timer 1 every 333 ms.
// Thread: the player's thread that calls config, held by the modal dialog. liveSettings (one
// whole field at a time, as output_settings.h says) and blockLimits are written and the
// statistics read without playbackLock() (each value is one word; a statistics line may mix
// moments); setVolume locks as volume.cpp says.
#include "settings_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>

#include <string.h>

#include "output_module.h"
#include "output_settings.h"
#include "playback_state.h"
#include "volume.h"

namespace {

constexpr int dialogTemplate = 101;

// Control ids of template 101.
constexpr int deviceList = 1000;
constexpr int bufferSlider = 1001;
constexpr int bufferLabel = 1002;
constexpr int prioritySlider = 1003;
constexpr int priorityLabel = 1004;
constexpr int maxBlocksSlider = 1005;
constexpr int maxBlocksLabel = 1006;
constexpr int maxBlockSizeSlider = 1007;
constexpr int maxBlockSizeLabel = 1008;
constexpr int setDefaultsButton = 1009;
constexpr int minBlockSizeSlider = 1010;
constexpr int minBlockSizeLabel = 1011;
constexpr int statisticsBox = 1012;
constexpr int resetButton = 1013;
constexpr int volumeEnableBox = 1015;
constexpr int reverseBalanceBox = 1016;
constexpr int softwareVolumeBox = 1017;

constexpr UINT_PTR statisticsTimer = 1;
constexpr UINT statisticsPeriodMs = 333;

// Sizes shown in kB: signed division, truncating toward zero.
int32_t kB(int64_t bytes) { return static_cast<int32_t>(bytes / 1024); }

void setLabel(HWND dialog, int id, const char* format, int32_t value) {
  char text[64];
  wsprintfA(text, format, value);
  SetDlgItemTextA(dialog, id, text);
}

void setUpSlider(HWND dialog, int id, int minimum, int maximum, int position) {
  SendDlgItemMessageA(dialog, id, TBM_SETRANGE, FALSE, MAKELONG(minimum, maximum));
  SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, position);
}

// Entry i + 1 is device i, also for a device whose capabilities cannot be read: it is listed
// by its number, so that the selection always names the device it shows.
void fillDeviceList(HWND dialog) {
  SendDlgItemMessageA(dialog, deviceList, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageA(dialog, deviceList, CB_INSERTSTRING, 0,
                      reinterpret_cast<LPARAM>("Wave Mapper"));
  UINT count = waveOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    WAVEOUTCAPSA caps;
    char name[MAXPNAMELEN + 1];
    if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) {
      // A driver's name that fills the field has no terminator of its own.
      memcpy(name, caps.szPname, MAXPNAMELEN);
      name[MAXPNAMELEN] = '\0';
    } else {
      wsprintfA(name, "Device %d", static_cast<int>(i));
    }
    SendDlgItemMessageA(dialog, deviceList, CB_INSERTSTRING, i + 1, reinterpret_cast<LPARAM>(name));
  }
  // A stored device that is not present leaves the list without a selection. Unsigned: a
  // corrupt stored device of 2^31 - 1 gives an index the list rejects, not an overflow.
  const UINT entry =
      liveSettings.device == -1 ? 0u : static_cast<UINT>(liveSettings.device) + 1u;
  SendDlgItemMessageA(dialog, deviceList, CB_SETCURSEL, entry, 0);
}

void initialise(HWND dialog) {
  const OutputSettings& s = liveSettings;
  fillDeviceList(dialog);

  setUpSlider(dialog, bufferSlider, 0, 100, s.bufferMs / 100);
  setUpSlider(dialog, prioritySlider, 0, 3, s.priority);
  setUpSlider(dialog, maxBlocksSlider, 2, 32, s.maxBlocks);
  setUpSlider(dialog, maxBlockSizeSlider, 1, 64, kB(s.maxBlockSize));
  setUpSlider(dialog, minBlockSizeSlider, 1, 32, kB(s.minBlockSize));

  setLabel(dialog, bufferLabel, "%dms", s.bufferMs);
  setLabel(dialog, maxBlocksLabel, "%d", s.maxBlocks);
  setLabel(dialog, maxBlockSizeLabel, "%dkB", kB(s.maxBlockSize));
  setLabel(dialog, minBlockSizeLabel, "%dkB", kB(s.minBlockSize));
  SetDlgItemTextA(dialog, priorityLabel, priorityName(s.priority));

  CheckDlgButton(dialog, volumeEnableBox,
                 (s.flags & flagVolumeControl) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, reverseBalanceBox,
                 (s.flags & flagReverseBalance) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, softwareVolumeBox,
                 (s.flags & flagSoftwareVolume) ? BST_CHECKED : BST_UNCHECKED);

  SetTimer(dialog, statisticsTimer, statisticsPeriodMs, nullptr);
}

// Every notification of a slider, the drag included, stores its position at once.
void sliderMoved(HWND dialog, HWND slider) {
  int32_t position = static_cast<int32_t>(SendMessageA(slider, TBM_GETPOS, 0, 0));
  OutputSettings& s = liveSettings;
  if (slider == GetDlgItem(dialog, bufferSlider)) {
    settingStore(s.bufferMs, position == 0 ? 50 : position * 100);  // used at the next open
    setLabel(dialog, bufferLabel, "%dms", s.bufferMs);
  } else if (slider == GetDlgItem(dialog, prioritySlider)) {
    settingStore(s.priority, position);
    SetDlgItemTextA(dialog, priorityLabel, priorityName(s.priority));
    applyThreadPriority();
  } else if (slider == GetDlgItem(dialog, maxBlocksSlider)) {
    settingStore(s.maxBlocks, position);
    setLabel(dialog, maxBlocksLabel, "%d", s.maxBlocks);
    computeBlockLimits(playbackState.bytesPerSecond.load(std::memory_order_relaxed));
  } else if (slider == GetDlgItem(dialog, maxBlockSizeSlider)) {
    settingStore(s.maxBlockSize, position * 1024);
    setLabel(dialog, maxBlockSizeLabel, "%dkB", position);
    computeBlockLimits(playbackState.bytesPerSecond.load(std::memory_order_relaxed));
  } else if (slider == GetDlgItem(dialog, minBlockSizeSlider)) {
    settingStore(s.minBlockSize, position * 1024);
    setLabel(dialog, minBlockSizeLabel, "%dkB", position);
    computeBlockLimits(playbackState.bytesPerSecond.load(std::memory_order_relaxed));
  }
}

bool isChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void setFlag(uint8_t flag, bool on) {
  settingStore(liveSettings.flags, on ? (liveSettings.flags | flag) : (liveSettings.flags & ~flag));
}

void command(HWND dialog, int id) {
  switch (id) {
    case IDOK:
    case IDCANCEL: {  // OK, Esc and the close box
      // With no entry selected the stored device stays: a device missing today is used again
      // when it returns.
      LRESULT selected = SendDlgItemMessageA(dialog, deviceList, CB_GETCURSEL, 0, 0);
      if (selected != CB_ERR) settingStore(liveSettings.device, static_cast<int32_t>(selected) - 1);
      KillTimer(dialog, statisticsTimer);
      EndDialog(dialog, 1);
      break;
    }
    case setDefaultsButton:
      // Settings and controls only: limits, priority and volume follow at the next open or
      // the next move of the control concerned.
      storeLiveSettings(defaultSettings);
      SendMessageA(dialog, WM_INITDIALOG, 0, 0);
      break;
    case resetButton:
      resetStatistics();
      break;
    case volumeEnableBox:
      // Unticked, the volume in force stays as it is; ticked, it is applied anew.
      setFlag(flagVolumeControl, false);
      if (isChecked(dialog, volumeEnableBox)) {
        setFlag(flagVolumeControl, true);
        setVolume(PLIVOX_KEEP_VOLUME);
      }
      break;
    case reverseBalanceBox:
      setFlag(flagReverseBalance, isChecked(dialog, reverseBalanceBox));
      setVolume(PLIVOX_KEEP_VOLUME);
      break;
    case softwareVolumeBox:
      setFlag(flagSoftwareVolume, isChecked(dialog, softwareVolumeBox));
      setVolume(PLIVOX_KEEP_VOLUME);
      break;
    default:
      break;
  }
}

INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      initialise(dialog);
      return TRUE;
    case WM_HSCROLL:
      sliderMoved(dialog, reinterpret_cast<HWND>(lParam));
      return FALSE;
    case WM_COMMAND:
      command(dialog, LOWORD(wParam));
      return FALSE;
    case WM_TIMER:
      formatStatistics(GetDlgItem(dialog, statisticsBox));
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void runSettingsDialog(HWND parent) {
  loadSettings();
  // A dialog that cannot be made still saves the (unchanged) settings.
  DialogBoxParamA(outputModule.libraryInstance, MAKEINTRESOURCEA(dialogTemplate), parent,
                  settingsDialogProc, 0);
  saveSettings();
}

void formatStatistics(HWND box) {
  const PlaybackState& p = playbackState;
  const OutputStatistics& s = outputStatistics;
  const int32_t bytesHeld = p.ring.bytesHeld.load(std::memory_order_relaxed);
  const int32_t bufferSize = p.ring.bufferSize.load(std::memory_order_relaxed);
  const int32_t fillPercent =
      bufferSize == 0 ? 0 : static_cast<int32_t>(int64_t{bytesHeld} * 100 / bufferSize);
  const int32_t blkCount = s.blkCount.load(std::memory_order_relaxed);
  const int32_t blkMin = s.blkMin.load(std::memory_order_relaxed);
  const int64_t blkAverage =
      s.blkSum.load(std::memory_order_relaxed) / (blkCount == 0 ? 1 : blkCount);

  char text[1024];
  wsprintfA(text,
            "Buf\t%d/%dkB (%d%%)\nBlks\t%d/%d\nRead\t%dkB\nSent\t%dkB\nPlayed\t%dkB\n"
            "BlkLast\t%dkB\nBlkAvg\t%dkB\nBlkRng\t%dkB-%dkB\nTrigWrt\t%d\nTrigDrv\t%d,%d\n"
            "TrigAux\t%d",
            kB(bytesHeld), kB(bufferSize), fillPercent,
            static_cast<int>(p.blocksQueued.load(std::memory_order_relaxed)),
            static_cast<int>(blockLimits.maxBlocks.load(std::memory_order_relaxed)),
            kB(s.read.load(std::memory_order_relaxed)), kB(s.sent.load(std::memory_order_relaxed)),
            kB(s.played.load(std::memory_order_relaxed)),
            kB(s.blkLast.load(std::memory_order_relaxed)), kB(blkAverage),
            blkMin == blkMinResetValue ? 0 : kB(blkMin),
            kB(s.blkMax.load(std::memory_order_relaxed)),
            static_cast<int>(s.trigWrt.load(std::memory_order_relaxed)),
            static_cast<int>(s.trigDrvWake.load(std::memory_order_relaxed)),
            static_cast<int>(s.trigDrvDone.load(std::memory_order_relaxed)),
            static_cast<int>(s.trigAux.load(std::memory_order_relaxed)));
  SetWindowTextA(box, text);
}
