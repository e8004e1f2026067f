// The leveller's settings dialog (template 104) on the stand-in: the template against its
// table, the check marks it opens with, and what each way of leaving it does to the live
// levellerSettings. Dialogs are driven inside their own modal loop (winsimDriveNextDialog),
// except one driven from the test's thread while blocks are processed on another.
#include <windows.h>
#include <winsim_dialog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "leveller_choices.h"
#include "process_samples.h"
#include "plivox_dsp.h"
#include "resource.h"

// Opens the settings dialog through the module's own config call and compares what it shows, and
// what it leaves in the global levellerSettings, with expected values. The fixture gives each test
// a new owner window and the built-in choices, because the settings outlive a test. Since config
// blocks until the dialog ends, runConfig registers a callback first, and the callback reads the
// controls, clicks them and closes the dialog from inside that call. The last test instead runs
// config on a second thread and levels audio on a third, so clicks, dialog and processing overlap.
extern "C" DspHeader* plivoxDSPGetHeader2(void);

namespace {

const char* const caption = "Marrowvane 0.06 beta config";
// Listed range, speed, bass, each from its first choice up. checkedButtons reports ids in this
// order, so the expected vectors in the tests must follow it too.
const int allButtons[] = {IDC_RANGE_12DB,      IDC_RANGE_18DB, IDC_RANGE_24DB,
                          IDC_SPEED_VERY_SOFT, IDC_SPEED_SOFT, IDC_SPEED_MEDIUM, IDC_SPEED_HARD,
                          IDC_BASS_FLAT,       IDC_BASS_3DB,   IDC_BASS_6DB};

class LevellerDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    module = plivoxDSPGetHeader2()->getModule(0);
    ASSERT_NE(module, nullptr);
    mainWindow = CreateWindowExA(0, "STATIC", "player", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    module->parentWindow = mainWindow;
    // With a null name, GetModuleHandleA returns the running program, so config is given the test
    // executable as its library.
    module->libraryInstance = GetModuleHandleA(nullptr);
    setChoices(rangeBuiltIn, speedBuiltIn, bassBuiltIn);
  }
  void TearDown() override { DestroyWindow(mainWindow); }

  // Stores the numbers unchecked, so a test can plant a value that no button stands for, such as
  // range 7. The three stores are separate, not one atomic step; the tests call this only while no
  // block is being processed.
  static void setChoices(int32_t range, int32_t speed, int32_t bass) {
    levellerSettings.range.store(range);
    levellerSettings.speed.store(speed);
    levellerSettings.bass.store(bass);
  }
  static std::vector<int32_t> choices() {
    return {levellerSettings.range.load(), levellerSettings.speed.load(),
            levellerSettings.bass.load()};
  }
  // A group without a mark adds nothing, so a setting outside its choices shows up as a shorter
  // vector.
  static std::vector<int> checkedButtons(HWND dialog) {
    std::vector<int> checked;
    for (int id : allButtons) {
      if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked.push_back(id);
    }
    return checked;
  }

  // Opens the dialog through config and runs `steps` inside its loop; returns the dialog's
  // result (-1 if the steps left it open).
  INT_PTR runConfig(std::function<void(HWND)> steps) {
    // Lives on runConfig's stack, which is enough because config returns only after the dialog's
    // loop has finished with it.
    struct Context {
      std::function<void(HWND)> steps;
      HWND dialog = nullptr;
    } context{std::move(steps)};
    // Must come before config, which would otherwise block with nobody to close the dialog. The
    // callback is a captureless lambda, so the steps travel through the void pointer.
    winsimDriveNextDialog(
        [](HWND dialog, void* c) {
          auto* context = static_cast<Context*>(c);
          context->dialog = dialog;
          context->steps(dialog);
        },
        &context);
    module->config(module);
    // -2 is neither a button id nor the -1 of a dialog left open, so it shows that no result was
    // written.
    INT_PTR result = -2;
    EXPECT_NE(context.dialog, nullptr) << "config opened no dialog";
    // Timeout 0: config has already returned, so the dialog must have ended by now and there is
    // nothing to wait for.
    EXPECT_TRUE(winsimWaitDialogEnd(context.dialog, 0, &result));
    return result;
  }

  DspModule* module = nullptr;
  HWND mainWindow = nullptr;
};

// One expected control. Positions and sizes are in the template's dialog units, which scale with
// its font, not in pixels.
struct ControlRow {
  const char* className;
  int id;
  const char* text;
  DWORD style;  // beyond WS_CHILD | WS_VISIBLE
  int x, y, cx, cy;
};

// The ids stand here as numbers, the one place that pins resource.h to the published ids.
TEST_F(LevellerDialog, TemplateHasTheControlsOfTheTableInTheirOrder) {
  const DWORD radio = BS_AUTORADIOBUTTON, tab = WS_TABSTOP, group = WS_GROUP;
  // Rows are matched by index, as 65535 (-1 in 16 bits, the usual id of a control that no code
  // addresses) occurs many times. The order also carries meaning: WS_GROUP on the first radio
  // button of each set is what separates the sets, so that a click clears only its neighbours'
  // marks.
  const ControlRow rows[] = {
      {"Button", 65535, "Range", BS_GROUPBOX, 5, 7, 104, 65},
      {"Button", 1013, "12 dB", radio | group, 13, 20, 35, 12},
      {"Button", 1014, "18 dB*", radio, 13, 35, 35, 12},
      {"Button", 1015, "24 dB", radio, 13, 50, 35, 12},
      {"Button", 65535, "Max EQ", BS_GROUPBOX, 115, 7, 118, 65},
      {"Button", 1022, "Flat*", radio | group | tab, 126, 20, 35, 12},
      {"Button", 1023, "+3 dB", radio | tab, 126, 35, 35, 12},
      {"Button", 1024, "+6 dB", radio | tab, 126, 50, 35, 12},
      {"Button", 65535, "Compression", BS_GROUPBOX, 4, 77, 229, 65},
      {"Button", 1016, "Very soft", radio | group | tab, 13, 90, 41, 9},
      {"Button", 1017, "Soft*", radio | tab, 13, 101, 36, 10},
      {"Button", 1018, "Medium", radio | tab, 13, 113, 37, 10},
      {"Button", 1019, "Hard", radio | tab, 13, 126, 35, 9},
      {"Button", 270, "OK", BS_DEFPUSHBUTTON | tab, 204, 162, 28, 14},
      {"Button", 526, "&Cancel", BS_PUSHBUTTON | tab, 172, 162, 28, 14},
      {"Button", 782, "&Apply", BS_PUSHBUTTON | tab, 204, 144, 28, 14},
      {"Static", 65535, "Controls how much Marrowvane can  amplify a soft tune", SS_LEFT | group,
       58, 20, 45, 43},
      {"Static", 65535, "Practically transparent, very faithful to the original", SS_LEFT | group,
       57, 90, 170, 8},
      {"Static", 65535, "Light compression", SS_LEFT | group, 57, 100, 84, 8},
      {"Static", 65535, "Reasonably loud", SS_LEFT | group, 57, 113, 100, 8},
      {"Static", 65535, "A very loud and massive sound, much like FM radio stations",
       SS_LEFT | group, 58, 125, 171, 16},
      {"Static", 65535,
       "Controls how much frequency balance equalisation Marrowvane can apply",
       SS_LEFT | group, 172, 17, 56, 51},
  };
  runConfig([&](HWND dialog) {
    WinsimDialogInfo info;
    // A failed ASSERT returns from this lambda only: the Escape at its end is skipped and
    // runConfig reports a dialog left open.
    ASSERT_TRUE(winsimDialogInfo(dialog, &info));
    EXPECT_STREQ(info.caption, caption);
    EXPECT_EQ(info.style, DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_STREQ(info.fontName, "MS Sans Serif");
    EXPECT_EQ(info.fontPointSize, 8);
    EXPECT_EQ((std::vector<int>{info.x, info.y, info.cx, info.cy}),
              (std::vector<int>{13, 22, 239, 180}));
    // Has to stop the steps on a mismatch, because the loop indexes rows by the dialog's own count
    // and an extra control would read past the table.
    ASSERT_EQ(info.controlCount, int(sizeof rows / sizeof rows[0]));
    for (int i = 0; i < info.controlCount; ++i) {
      const ControlRow& row = rows[i];
      WinsimControlInfo c;
      ASSERT_TRUE(winsimControlInfo(dialog, i, &c));
      SCOPED_TRACE("control " + std::to_string(i) + " \"" + row.text + "\"");
      EXPECT_STREQ(c.className, row.className);
      EXPECT_EQ(c.id, row.id);
      EXPECT_STREQ(c.text, row.text);
      EXPECT_EQ(c.style, row.style | WS_CHILD | WS_VISIBLE);
      EXPECT_EQ((std::vector<int>{c.x, c.y, c.cx, c.cy}),
                (std::vector<int>{row.x, row.y, row.cx, row.cy}));
    }
    winsimPressEscape(dialog);
  });
}

// Each group's buttons carry the labels of the leveller's table of choices, in its order.
TEST_F(LevellerDialog, ChoiceButtonsCarryTheLabelsOfTheChoicesTable) {
  // Relies on consecutive ids within a group: with "Very soft" at 1016, the speed group's row 3 is
  // looked up at 1016 + 3 = 1019, "Hard".
  const struct {
    const LevellerChoiceGroup& group;
    int firstButton;
  } groups[] = {{rangeChoices, IDC_RANGE_12DB},
                {speedChoices, IDC_SPEED_VERY_SOFT},
                {bassChoices, IDC_BASS_FLAT}};
  runConfig([&](HWND dialog) {
    for (const auto& g : groups) {
      for (int32_t i = 0; i < g.group.count; ++i) {
        // Starts empty, so that a control whose text cannot be read compares as "" against its
        // label.
        char text[64] = "";
        GetDlgItemTextA(dialog, g.firstButton + i, text, sizeof text);
        EXPECT_STREQ(text, g.group.rows[i].dialogLabel) << g.group.iniKey << " choice " << i + 1;
      }
    }
    winsimPressEscape(dialog);
  });
}

TEST_F(LevellerDialog, OpensWithTheCurrentChoicesChecked) {
  struct Case {
    int32_t range, speed, bass;
    std::vector<int> checked;
  };
  // Choices count from 1. The last two rows go outside them: range 7, speed 0 (just below the
  // first) and bass 4 (just past the third). Such a group opens with no mark at all, while the
  // other groups still show theirs.
  const Case cases[] = {
      {2, 2, 1, {IDC_RANGE_18DB, IDC_SPEED_SOFT, IDC_BASS_FLAT}},  // the built-in choices
      {1, 1, 1, {IDC_RANGE_12DB, IDC_SPEED_VERY_SOFT, IDC_BASS_FLAT}},
      {3, 4, 3, {IDC_RANGE_24DB, IDC_SPEED_HARD, IDC_BASS_6DB}},
      {7, 2, 1, {IDC_SPEED_SOFT, IDC_BASS_FLAT}},  // a range from plugin.ini outside its choices
      {2, 0, 4, {IDC_RANGE_18DB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "range " << c.range << " speed " << c.speed << " bass "
                                    << c.bass);
    setChoices(c.range, c.speed, c.bass);
    runConfig([&](HWND dialog) {
      EXPECT_EQ(checkedButtons(dialog), c.checked);
      // Can only be seen from inside the loop; once runConfig has returned, the owner must be
      // enabled again, as checked below.
      EXPECT_FALSE(IsWindowEnabled(mainWindow)) << "a modal dialog disables its owner";
      winsimPressEscape(dialog);
    });
    EXPECT_TRUE(IsWindowEnabled(mainWindow));
  }
}

TEST_F(LevellerDialog, RadioClicksMoveOnlyTheirOwnGroupsMarks) {
  runConfig([&](HWND dialog) {
    EXPECT_TRUE(winsimClickButton(dialog, IDC_RANGE_24DB));
    EXPECT_EQ(checkedButtons(dialog),
              (std::vector<int>{IDC_RANGE_24DB, IDC_SPEED_SOFT, IDC_BASS_FLAT}));
    EXPECT_TRUE(winsimClickButton(dialog, IDC_SPEED_HARD));
    EXPECT_TRUE(winsimClickButton(dialog, IDC_BASS_3DB));
    EXPECT_EQ(checkedButtons(dialog),
              (std::vector<int>{IDC_RANGE_24DB, IDC_SPEED_HARD, IDC_BASS_3DB}));
    EXPECT_EQ(choices(), (std::vector<int32_t>{2, 2, 1})) << "clicks alone change no setting";
    winsimPressEscape(dialog);
  });
}

// Each way of leaving the dialog, after "24 dB", "Hard" and "+6 dB" were clicked.
TEST_F(LevellerDialog, EachWayOfLeavingReadsOrKeepsTheChoices) {
  // `result` is the value the dialog ended with. Esc and the close box give the system's IDCANCEL,
  // while the "&Cancel" button gives its own id, so the two are told apart although both discard
  // the clicks.
  struct Case {
    const char* name;
    std::function<void(HWND)> leave;
    INT_PTR result;
    std::vector<int32_t> choices;
  };
  const Case cases[] = {
      {"OK", [](HWND d) { winsimClickButton(d, IDC_LEVELLER_OK); }, IDC_LEVELLER_OK, {3, 4, 3}},
      {"Enter", [](HWND d) { winsimPressEnter(d); }, IDC_LEVELLER_OK, {3, 4, 3}},
      {"&Cancel", [](HWND d) { winsimClickButton(d, IDC_LEVELLER_CANCEL); }, IDC_LEVELLER_CANCEL,
       {2, 2, 1}},
      {"Esc", [](HWND d) { winsimPressEscape(d); }, IDCANCEL, {2, 2, 1}},
      {"close box", [](HWND d) { winsimPressCloseBox(d); }, IDCANCEL, {2, 2, 1}},
      {"&Apply, another click, then &Cancel",
       [](HWND d) {
         // Apply stores 3, 4, 3. The click on "12 dB" afterwards moves only the mark and Cancel
         // drops it, so the range ends as 3 and not 1.
         winsimClickButton(d, IDC_LEVELLER_APPLY);
         EXPECT_TRUE(IsWindow(d)) << "Apply leaves the dialog open";
         EXPECT_EQ(choices(), (std::vector<int32_t>{3, 4, 3}));
         winsimClickButton(d, IDC_RANGE_12DB);
         winsimClickButton(d, IDC_LEVELLER_CANCEL);
       },
       IDC_LEVELLER_CANCEL, {3, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for each case, since the ones that store would otherwise leave 3, 4, 3 behind and
    // hide a later case that wrongly stored or kept something.
    setChoices(rangeBuiltIn, speedBuiltIn, bassBuiltIn);
    INT_PTR result = runConfig([&](HWND dialog) {
      winsimClickButton(dialog, IDC_RANGE_24DB);
      winsimClickButton(dialog, IDC_SPEED_HARD);
      winsimClickButton(dialog, IDC_BASS_6DB);
      c.leave(dialog);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(choices(), c.choices);
  }
}

TEST_F(LevellerDialog, OkKeepsARangeOutsideItsChoicesAndReadsTheOtherGroups) {
  // No range button is checked for 7, so OK has nothing to read for that group and must leave the
  // 7 in place, while "Hard" (4) and "+3 dB" (2) are stored.
  setChoices(7, 2, 1);
  runConfig([&](HWND dialog) {
    winsimClickButton(dialog, IDC_SPEED_HARD);
    winsimClickButton(dialog, IDC_BASS_3DB);
    winsimClickButton(dialog, IDC_LEVELLER_OK);
  });
  EXPECT_EQ(choices(), (std::vector<int32_t>{7, 4, 2}));
}

TEST_F(LevellerDialog, OkLeavesTheBandGainsAlone) {
  // A marker value that a reset of the gains would overwrite. SetUp restores only the settings, so
  // it stays in levellerState for tests that run later in the same process.
  levellerState.bandGain[bandMiddle].store(0x30000);
  runConfig([&](HWND dialog) {
    winsimClickButton(dialog, IDC_RANGE_12DB);
    winsimClickButton(dialog, IDC_LEVELLER_OK);
  });
  EXPECT_EQ(levellerSettings.range.load(), 1);
  EXPECT_EQ(levellerState.bandGain[bandMiddle].load(), 0x30000);
}

// As in the player: the dialog on one thread, blocks processed on another, the user's clicks
// from a third (the test's).
TEST_F(LevellerDialog, AppliedChoicesReachBlocksProcessedMeanwhile) {
  // config blocks this thread until the dialog ends, so the test has to find the window by its
  // caption.
  std::thread dialogThread([&] { module->config(module); });
  HWND dialog = winsimFindDialog(caption, 10000);
  ASSERT_NE(dialog, nullptr);

  std::atomic<bool> stop{false};
  std::thread audioThread([&] {
    std::vector<int16_t> block(2 * 512);
    for (int n = 0; !stop.load(); ++n) {
      // Refilled for every block because levelling works in place. The values stay within
      // 0..19999: for n = 0 and i = 21, 20517 wraps to 517.
      for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t((n * 131 + i * 977) % 20000);
      module->processSamples(module, block.data(), 512, 16, 2);
    }
  });
  EXPECT_TRUE(winsimClickButton(dialog, IDC_RANGE_12DB));
  EXPECT_TRUE(winsimClickButton(dialog, IDC_SPEED_MEDIUM));
  EXPECT_TRUE(winsimClickButton(dialog, IDC_LEVELLER_APPLY));
  // Read while blocks are still being processed: "12 dB" is 1, "Medium" is 3, and the bass choice
  // was not touched.
  EXPECT_EQ(choices(), (std::vector<int32_t>{1, 3, 1}));
  EXPECT_TRUE(winsimPressCloseBox(dialog));
  INT_PTR result = 0;
  EXPECT_TRUE(winsimWaitDialogEnd(dialog, 10000, &result));
  EXPECT_EQ(result, IDCANCEL);
  // The dialog's thread is joined before the audio is stopped, so that blocks keep running while
  // the dialog closes.
  dialogThread.join();
  stop.store(true);
  audioThread.join();
  // Read again after both threads have ended: neither the close box nor the levelling may have
  // changed what Apply stored.
  EXPECT_EQ(choices(), (std::vector<int32_t>{1, 3, 1}));
  EXPECT_FALSE(winsimClickButton(dialog, IDC_LEVELLER_OK))
      << "a dialog that has ended takes no clicks";
}

}  // namespace
