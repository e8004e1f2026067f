// The real leveller dialog of bandride.dll, under Wine: opened through config on a thread of
// its own, as the player does, then read and driven from the test's thread through the real
// controls' window messages; the platform's dialog manager supplies Enter, Esc and the close
// box. The choices that the dialog stored are read back from the check marks that the next
// opening shows. Every text is measured with the dialog's font against the room its control
// gives it. A picture of the dialog goes to artifacts/bandride-settings-dialog.png.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "plivox_dsp.h"
#include "resource.h"
#include "window_png.h"

namespace {

const char* const caption = "Marrowvane 0.06 beta config";
const int allButtons[] = {IDC_RANGE_12DB,      IDC_RANGE_18DB, IDC_RANGE_24DB,
                          IDC_SPEED_VERY_SOFT, IDC_SPEED_SOFT, IDC_SPEED_MEDIUM, IDC_SPEED_HARD,
                          IDC_BASS_FLAT,       IDC_BASS_3DB,   IDC_BASS_6DB};

DWORD WINAPI runConfig(LPVOID module) {
  static_cast<DspModule*>(module)->config(static_cast<DspModule*>(module));
  return 0;
}

class RealLevellerDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run inside scripts/with-wine-env";
    library = LoadLibraryA(BANDRIDE_PLUGIN_FILE);
    ASSERT_NE(library, nullptr);
    // Through void(*)(void), which any function pointer type may be cast to without a warning.
    auto getHeader = reinterpret_cast<GetDspHeaderFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, PLIVOX_DSP_GETTER)));
    ASSERT_NE(getHeader, nullptr);
    module = getHeader()->getModule(0);
    ASSERT_NE(module, nullptr);
    mainWindow = CreateWindowExA(0, "STATIC", "Plivox test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 40, 40, 500, 400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mainWindow, nullptr);
    module->parentWindow = mainWindow;
    module->libraryInstance = library;
    // No init: plugin.ini stays out of it, and the choices start as the built-in ones.
  }
  void TearDown() override {
    if (mainWindow) DestroyWindow(mainWindow);
    if (library) FreeLibrary(library);
  }

  // Opens the dialog on a new thread; the thread handle goes to `thread`.
  HWND open() {
    thread = CreateThread(nullptr, 0, runConfig, module, 0, nullptr);
    return waitForWindow("#32770", caption, 20000);
  }
  // Waits for config to return; true if it did.
  bool closed() {
    bool ended = waitPumping(thread, 20000);
    CloseHandle(thread);
    return ended;
  }

  static std::vector<int> checkedButtons(HWND dialog) {
    std::vector<int> checked;
    for (int id : allButtons) {
      if (SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED) {
        checked.push_back(id);
      }
    }
    return checked;
  }
  static void click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

  HMODULE library = nullptr;
  DspModule* module = nullptr;
  HWND mainWindow = nullptr;
  HANDLE thread = nullptr;
};

TEST_F(RealLevellerDialog, ChoicesFollowApplyCancelTheCloseBoxEnterAndEsc) {
  HWND dialog = open();
  ASSERT_NE(dialog, nullptr) << "no dialog \"" << caption << "\" appeared";
  EXPECT_EQ(GetParent(dialog), mainWindow) << "owned by the module's parentWindow";
  EXPECT_EQ(checkedButtons(dialog),
            (std::vector<int>{IDC_RANGE_18DB, IDC_SPEED_SOFT, IDC_BASS_FLAT}));
  std::string picture = writeWindowPng(dialog, "bandride-settings-dialog.png");
  EXPECT_FALSE(picture.empty());

  click(dialog, IDC_RANGE_24DB);
  click(dialog, IDC_SPEED_HARD);
  click(dialog, IDC_BASS_6DB);
  EXPECT_EQ(checkedButtons(dialog),
            (std::vector<int>{IDC_RANGE_24DB, IDC_SPEED_HARD, IDC_BASS_6DB}));
  click(dialog, IDC_LEVELLER_APPLY);
  EXPECT_TRUE(IsWindow(dialog));
  click(dialog, IDC_RANGE_12DB);
  // "&Cancel": the applied choices stay, the later click is lost
  click(dialog, IDC_LEVELLER_CANCEL);
  ASSERT_TRUE(closed());

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(checkedButtons(dialog),
            (std::vector<int>{IDC_RANGE_24DB, IDC_SPEED_HARD, IDC_BASS_6DB}));
  click(dialog, IDC_RANGE_12DB);
  PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);  // the caption's close box
  ASSERT_TRUE(closed());

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(checkedButtons(dialog),
            (std::vector<int>{IDC_RANGE_24DB, IDC_SPEED_HARD, IDC_BASS_6DB}));
  click(dialog, IDC_RANGE_12DB);
  PostMessageA(dialog, WM_KEYDOWN, VK_RETURN, 0);  // Enter: the default button, "OK"
  ASSERT_TRUE(closed());

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(checkedButtons(dialog),
            (std::vector<int>{IDC_RANGE_12DB, IDC_SPEED_HARD, IDC_BASS_6DB}));
  click(dialog, IDC_RANGE_18DB);
  PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(closed());

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(checkedButtons(dialog),
            (std::vector<int>{IDC_RANGE_12DB, IDC_SPEED_HARD, IDC_BASS_6DB}));
  click(dialog, IDC_LEVELLER_CANCEL);
  ASSERT_TRUE(closed());
}

// The room a control gives its text, in pixels, and the room the text needs as the control
// draws it: a static text wraps at words (DrawText with DT_WORDBREAK, which widens the
// rectangle for a word that no line can hold), a button's label is one line; a radio button's
// label starts after its box (12 pixels at 96 dpi, plus one) and half a digit's width, a push
// button's inside its frame, a group box's after an indent. "- " in a text is a word split by
// hand, which wraps as two.
struct TextRoom {
  std::string text;
  SIZE needed;
  SIZE room;
};

BOOL CALLBACK collectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

TextRoom measure(HWND control) {
  TextRoom measured;
  char text[512] = "", kind[32] = "";
  GetWindowTextA(control, text, sizeof text);
  GetClassNameA(control, kind, sizeof kind);
  measured.text = text;
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  const bool isStatic = lstrcmpiA(kind, "Static") == 0;
  const LONG buttonType = style & BS_TYPEMASK;
  RECT client;
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ oldFont = SelectObject(dc, (HFONT)SendMessageA(control, WM_GETFONT, 0, 0));
  int inset = 0;
  if (!isStatic && (buttonType == BS_AUTORADIOBUTTON || buttonType == BS_RADIOBUTTON ||
                    buttonType == BS_AUTOCHECKBOX || buttonType == BS_CHECKBOX)) {
    INT digit = 0;
    GetCharWidthA(dc, '0', '0', &digit);
    inset = 12 * GetDeviceCaps(dc, LOGPIXELSX) / 96 + 1 + digit / 2;
  } else if (!isStatic && buttonType == BS_GROUPBOX) {
    inset = 2 * 7;
  } else if (!isStatic) {
    inset = 2 * 3;  // the push button's frame on both sides
  }
  RECT needed = {0, 0, client.right - inset, 0};
  DrawTextA(dc, text, -1, &needed,
            DT_CALCRECT | (isStatic ? DT_WORDBREAK | DT_EXPANDTABS : DT_SINGLELINE));
  SelectObject(dc, oldFont);
  ReleaseDC(control, dc);
  measured.needed = {needed.right + inset, needed.bottom};
  measured.room = {client.right, client.bottom};
  return measured;
}

TEST_F(RealLevellerDialog, EveryTextFitsItsControlInTheDialogsFont) {
  HWND dialog = open();
  ASSERT_NE(dialog, nullptr) << "no dialog \"" << caption << "\" appeared";
  std::vector<HWND> controls;
  EnumChildWindows(dialog, collectChild, reinterpret_cast<LPARAM>(&controls));
  int measuredTexts = 0;
  for (HWND control : controls) {
    TextRoom t = measure(control);
    if (t.text.empty()) continue;
    ++measuredTexts;
    EXPECT_TRUE(t.needed.cx <= t.room.cx && t.needed.cy <= t.room.cy)
        << "\"" << t.text << "\" needs " << t.needed.cx << " x " << t.needed.cy
        << " pixels, its control gives " << t.room.cx << " x " << t.room.cy;
    EXPECT_EQ(t.text.find("- "), std::string::npos) << "a word split by hand: " << t.text;
  }
  EXPECT_EQ(measuredTexts, 22);
  click(dialog, IDC_LEVELLER_CANCEL);
  ASSERT_TRUE(closed());
}

}  // namespace
