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
#include "resource.h"
#include "volume.h"

namespace {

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

// A slider over a setting's range, one position a step.
void setUpSlider(HWND dialog, int id, const SettingRange& range, int32_t value) {
  setUpSlider(dialog, id, sliderPosition(range, range.lowest), sliderPosition(range, range.highest),
              sliderPosition(range, value));
}

// Entry i + 1 is device i, also for a device whose capabilities cannot be read: it is listed
// by its number, so that the selection always names the device it shows.
void fillDeviceList(HWND dialog) {
  SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_INSERTSTRING, 0,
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
    SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_INSERTSTRING, i + 1, reinterpret_cast<LPARAM>(name));
  }
  // A stored device that is not present leaves the list without a selection. Unsigned: a
  // corrupt stored device of 2^31 - 1 gives an index the list rejects, not an overflow.
  const UINT entry =
      liveSettings.device == -1 ? 0u : static_cast<UINT>(liveSettings.device) + 1u;
  SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_SETCURSEL, entry, 0);
}

void initialise(HWND dialog) {
  const OutputSettings& s = liveSettings;
  fillDeviceList(dialog);

  setUpSlider(dialog, IDC_BUFFER_SLIDER, 0, sliderPosition(bufferMsRange, bufferMsRange.highest),
              sliderPosition(bufferMsRange, s.bufferMs));
  setUpSlider(dialog, IDC_PRIORITY_SLIDER, priorityRange, s.priority);
  setUpSlider(dialog, IDC_MAX_BLOCKS_SLIDER, maxBlocksRange, s.maxBlocks);
  setUpSlider(dialog, IDC_MAX_BLOCK_SIZE_SLIDER, maxBlockSizeRange, s.maxBlockSize);
  setUpSlider(dialog, IDC_MIN_BLOCK_SIZE_SLIDER, minBlockSizeRange, s.minBlockSize);

  setLabel(dialog, IDC_BUFFER_LABEL, "%dms", s.bufferMs);
  setLabel(dialog, IDC_MAX_BLOCKS_LABEL, "%d", s.maxBlocks);
  setLabel(dialog, IDC_MAX_BLOCK_SIZE_LABEL, "%dkB", kB(s.maxBlockSize));
  setLabel(dialog, IDC_MIN_BLOCK_SIZE_LABEL, "%dkB", kB(s.minBlockSize));
  SetDlgItemTextA(dialog, IDC_PRIORITY_LABEL, priorityName(s.priority));

  CheckDlgButton(dialog, IDC_VOLUME_ENABLE,
                 (s.flags & flagVolumeControl) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_REVERSE_BALANCE,
                 (s.flags & flagReverseBalance) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_ALT_SETTING_MODE,
                 (s.flags & flagSoftwareVolume) ? BST_CHECKED : BST_UNCHECKED);

  SetTimer(dialog, statisticsTimer, statisticsPeriodMs, nullptr);
}

// Every notification of a slider, the drag included, stores its position at once.
void sliderMoved(HWND dialog, HWND slider) {
  int32_t position = static_cast<int32_t>(SendMessageA(slider, TBM_GETPOS, 0, 0));
  OutputSettings& s = liveSettings;
  if (slider == GetDlgItem(dialog, IDC_BUFFER_SLIDER)) {
    settingStore(s.bufferMs, bufferMsAt(position));  // used at the next open
    setLabel(dialog, IDC_BUFFER_LABEL, "%dms", s.bufferMs);
  } else if (slider == GetDlgItem(dialog, IDC_PRIORITY_SLIDER)) {
    settingStore(s.priority, position);
    SetDlgItemTextA(dialog, IDC_PRIORITY_LABEL, priorityName(s.priority));
    applyThreadPriority();
  } else if (slider == GetDlgItem(dialog, IDC_MAX_BLOCKS_SLIDER)) {
    settingStore(s.maxBlocks, position);
    setLabel(dialog, IDC_MAX_BLOCKS_LABEL, "%d", s.maxBlocks);
    computeBlockLimits(playbackState.bytesPerSecond.load(std::memory_order_relaxed));
  } else if (slider == GetDlgItem(dialog, IDC_MAX_BLOCK_SIZE_SLIDER)) {
    settingStore(s.maxBlockSize, sliderValue(maxBlockSizeRange, position));
    setLabel(dialog, IDC_MAX_BLOCK_SIZE_LABEL, "%dkB", kB(s.maxBlockSize));
    computeBlockLimits(playbackState.bytesPerSecond.load(std::memory_order_relaxed));
  } else if (slider == GetDlgItem(dialog, IDC_MIN_BLOCK_SIZE_SLIDER)) {
    settingStore(s.minBlockSize, sliderValue(minBlockSizeRange, position));
    setLabel(dialog, IDC_MIN_BLOCK_SIZE_LABEL, "%dkB", kB(s.minBlockSize));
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
      LRESULT selected = SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETCURSEL, 0, 0);
      if (selected != CB_ERR) settingStore(liveSettings.device, static_cast<int32_t>(selected) - 1);
      KillTimer(dialog, statisticsTimer);
      EndDialog(dialog, 1);
      break;
    }
    case IDC_SET_DEFAULTS:
      // Settings and controls only: limits, priority and volume follow at the next open or
      // the next move of the control concerned.
      storeLiveSettings(defaultSettings);
      SendMessageA(dialog, WM_INITDIALOG, 0, 0);
      break;
    case IDC_RESET_STATISTICS:
      resetStatistics();
      break;
    case IDC_VOLUME_ENABLE:
      // Unticked, the volume in force stays as it is; ticked, it is applied anew.
      setFlag(flagVolumeControl, false);
      if (isChecked(dialog, IDC_VOLUME_ENABLE)) {
        setFlag(flagVolumeControl, true);
        setVolume(PLIVOX_KEEP_VOLUME);
      }
      break;
    case IDC_REVERSE_BALANCE:
      setFlag(flagReverseBalance, isChecked(dialog, IDC_REVERSE_BALANCE));
      setVolume(PLIVOX_KEEP_VOLUME);
      break;
    case IDC_ALT_SETTING_MODE:
      setFlag(flagSoftwareVolume, isChecked(dialog, IDC_ALT_SETTING_MODE));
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
      formatStatistics(GetDlgItem(dialog, IDC_STATISTICS));
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void runSettingsDialog(HWND parent) {
  loadSettings();
  // A dialog that cannot be made still saves the (unchanged) settings.
  DialogBoxParamA(outputModule.libraryInstance, MAKEINTRESOURCEA(IDD_SETTINGS), parent,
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
