// The leveller's settings dialog (template 104 of bandride.rc): three groups of radio buttons
// for range, compression speed and bass lift, read into the live levellerSettings by "OK" and
// "&Apply". The dialog keeps no state of its own.
// Thread: the player's thread that calls config, while processSamples may run on another; each
// choice is written as one whole word (a relaxed atomic store) and no lock is taken.
#include "settings_dialog.h"

#include <windows.h>

#include "leveller_choices.h"
#include "process_samples.h"
#include "resource.h"

namespace {

// The buttons of each group, for choices 1, 2, 3 (, 4).
struct ChoiceGroup {
  std::atomic<int32_t>& setting;
  int firstButton;
  int choiceCount;
};

// In the order in which the dialog checks and reads them.
ChoiceGroup choiceGroups[] = {
    {levellerSettings.range, IDC_RANGE_12DB, rangeChoices.count},
    {levellerSettings.speed, IDC_SPEED_VERY_SOFT, speedChoices.count},
    {levellerSettings.bass, IDC_BASS_FLAT, bassChoices.count},
};

// One call per group checks the current choice's button and clears the others; a choice
// outside the group's range names no button, so none is checked.
void showChoices(HWND dialog) {
  for (const ChoiceGroup& group : choiceGroups) {
    int32_t choice = group.setting.load(std::memory_order_relaxed);
    int lastButton = group.firstButton + group.choiceCount - 1;
    int checked = choice >= 1 && choice <= group.choiceCount ? group.firstButton + choice - 1 : 0;
    CheckRadioButton(dialog, group.firstButton, lastButton, checked);
  }
}

// A group with no button checked leaves its setting as it is.
void readChoices(HWND dialog) {
  for (const ChoiceGroup& group : choiceGroups) {
    int32_t choice = 0;
    for (int i = 0; i < group.choiceCount; ++i) {
      if (IsDlgButtonChecked(dialog, group.firstButton + i) == BST_CHECKED) choice = i + 1;
    }
    if (choice != 0) group.setting.store(choice, std::memory_order_relaxed);
  }
}

// Returns 0 for every message, so that the platform's default dialog handling does the rest
// (and sets no focus of its own choosing at initialisation).
INT_PTR CALLBACK levellerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    showChoices(dialog);
  } else if (message == WM_COMMAND) {
    int id = LOWORD(wParam);
    switch (id) {
      case IDC_LEVELLER_OK:
        readChoices(dialog);
        EndDialog(dialog, id);
        break;
      case IDC_LEVELLER_APPLY:
        readChoices(dialog);
        break;
      case IDC_LEVELLER_CANCEL:
      case IDCANCEL:  // Esc and the caption's close box
        EndDialog(dialog, id);
        break;
      default:
        break;  // the radio buttons only move their check marks
    }
  }
  return 0;
}

}  // namespace

void runLevellerDialog(DspModule* module) {
  if (!module) return;
  // A dialog that cannot be made returns at once; the settings stay as they were.
  DialogBoxParamA(module->libraryInstance, MAKEINTRESOURCEA(IDD_LEVELLER),
                  module->parentWindow, levellerDialogProc, 0);
}
