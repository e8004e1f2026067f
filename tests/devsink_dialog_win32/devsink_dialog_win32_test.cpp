// The real settings dialog of devsink.dll, under Wine: a CD stream (of silence) plays through
// the real waveOut (fed from a thread of the test) while config runs on another thread, as in
// the player; the test reads the controls and moves a slider through their own window messages,
// watches the live statistics, pictures the dialog (artifacts/devsink-settings-dialog.png),
// closes it with OK and reads back the record that config wrote into the INI file. And a
// stored device that is missing survives a dialog closed without a choice.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>
#include <string>
#include <vector>

#include "resource.h"
#include "output_settings.h"
#include "plivox_out.h"
#include "window_png.h"

namespace {

const char* const caption = "Korvalis waveOut plug-in settings";

std::string iniPath() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p = path;
  return p.substr(0, p.rfind('.')) + ".ini";
}

std::string itemText(HWND dialog, int id) {
  char text[1024] = "";
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

int sliderPosition(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
}

// The statistics box once its text has `part` in it (the dialog's own timer refreshes it);
// the last text seen otherwise.
std::string statisticsWith(HWND dialog, const std::string& part) {
  std::string text;
  for (int tries = 0; tries < 200; ++tries) {
    text = itemText(dialog, IDC_STATISTICS);
    if (text.find(part) != std::string::npos) break;
    Sleep(50);
  }
  return text;
}

struct Host {
  OutputModule* module = nullptr;
  std::atomic<bool> stop{false};
};

// The player's decoding thread. It writes silence: other tests of the same run may be
// recording the shared null sink byte for byte, and silence mixed in changes nothing there.
DWORD WINAPI feed(LPVOID h) {
  Host* host = static_cast<Host*>(h);
  std::vector<short> chunk(2048, 0);
  while (!host->stop.load()) {
    if (host->module->canWrite() >= 4096) {
      host->module->write(reinterpret_cast<char*>(chunk.data()), 4096);
    } else {
      Sleep(10);
    }
  }
  return 0;
}

DWORD WINAPI runConfig(LPVOID h) {
  static_cast<Host*>(h)->module->config(static_cast<Host*>(h)->module->mainWindow);
  return 0;
}

// Loads the DLL as the player does, with the common controls initialised (devsink does not do
// that itself) and the INI file of this program holding the test's own record. The cases of
// this program run in parallel processes that share the INI file, so each holds a named mutex
// from start to end.
class RealSettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run inside scripts/with-wine-env";
    iniLock = CreateMutexA(nullptr, FALSE, "plivox devsink_dialog_win32_test ini");
    ASSERT_EQ(WaitForSingleObject(iniLock, 120000), WAIT_OBJECT_0);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    DeleteFileA(iniPath().c_str());
  }
  void TearDown() override {
    if (mainWindow) DestroyWindow(mainWindow);
    if (library) FreeLibrary(library);
    if (iniLock) {
      ReleaseMutex(iniLock);
      CloseHandle(iniLock);
    }
  }
  void load() {
    library = LoadLibraryA(DEVSINK_PLUGIN_FILE);
    ASSERT_NE(library, nullptr);
    auto getModule = reinterpret_cast<GetOutModuleFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, PLIVOX_OUT_GETTER)));
    ASSERT_NE(getModule, nullptr);
    host.module = getModule();
    mainWindow = CreateWindowExA(0, "STATIC", "Plivox test host", WS_OVERLAPPEDWINDOW, 40, 40,
                                 500, 400, nullptr, nullptr, nullptr, nullptr);
    host.module->mainWindow = mainWindow;
    host.module->libraryInstance = library;
  }
  static OutputSettings storedRecord() {
    OutputSettings stored = {};
    EXPECT_TRUE(GetPrivateProfileStructA("Out_mm2", "ConfigStruct2", &stored, sizeof stored,
                                         iniPath().c_str()));
    return stored;
  }

  HANDLE iniLock = nullptr;
  HMODULE library = nullptr;
  HWND mainWindow = nullptr;
  Host host;
};

// The platform leaves the list without a selection for a stored device that is not there, and
// closing then keeps the stored device.
TEST_F(RealSettingsDialog, MissingDeviceIsKept) {
  const OutputSettings missing = {24, 2, 1, 8, 0, 2000, 32768, 8192, 57};
  ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2",
                                         const_cast<OutputSettings*>(&missing), sizeof missing,
                                         iniPath().c_str()));
  load();
  HANDLE dialogThread = CreateThread(nullptr, 0, runConfig, &host, 0, nullptr);
  HWND dialog = waitForWindow("#32770", caption, 20000);
  ASSERT_NE(dialog, nullptr) << "no dialog \"" << caption << "\" appeared";
  EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETCURSEL, 0, 0), CB_ERR);
  PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(waitPumping(dialogThread, 20000)) << "config did not return";
  CloseHandle(dialogThread);
  EXPECT_EQ(storedRecord().device, 57);
}

TEST_F(RealSettingsDialog, DrivenWhileAStreamPlays) {
  load();
  ASSERT_GT(host.module->open(44100, 2, 16), 0) << "no waveOut device: is PulseAudio running?";
  HANDLE feeder = CreateThread(nullptr, 0, feed, &host, 0, nullptr);
  HANDLE dialogThread = CreateThread(nullptr, 0, runConfig, &host, 0, nullptr);
  HWND dialog = waitForWindow("#32770", caption, 20000);
  ASSERT_NE(dialog, nullptr) << "no dialog \"" << caption << "\" appeared";

  EXPECT_GE(SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETCOUNT, 0, 0), 1);
  char entry[256] = "";
  SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(entry));
  EXPECT_STREQ(entry, "Wave Mapper");
  EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_DEVICE_LIST, CB_GETCURSEL, 0, 0), 0);
  std::vector<int> positions;
  for (int id : {IDC_BUFFER_SLIDER, IDC_PRIORITY_SLIDER, IDC_MAX_BLOCKS_SLIDER, IDC_MAX_BLOCK_SIZE_SLIDER, IDC_MIN_BLOCK_SIZE_SLIDER}) positions.push_back(sliderPosition(dialog, id));
  EXPECT_EQ(positions, (std::vector<int>{20, 2, 8, 32, 8}));
  std::vector<std::string> labels;
  for (int id : {IDC_BUFFER_LABEL, IDC_PRIORITY_LABEL, IDC_MAX_BLOCKS_LABEL, IDC_MAX_BLOCK_SIZE_LABEL, IDC_MIN_BLOCK_SIZE_LABEL}) labels.push_back(itemText(dialog, id));
  EXPECT_EQ(labels, (std::vector<std::string>{"2000ms", "Highest", "8", "32kB", "8kB"}));
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_VOLUME_ENABLE), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_REVERSE_BALANCE), UINT(BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_ALT_SETTING_MODE), UINT(BST_UNCHECKED));
  std::string statistics = statisticsWith(dialog, "/8\nRead\t");
  EXPECT_EQ(statistics.rfind("Buf\t", 0), 0u) << statistics;

  // The maximum-blocks slider moved as the trackbar moves itself and tells its dialog.
  HWND slider = GetDlgItem(dialog, IDC_MAX_BLOCKS_SLIDER);
  SendMessageA(slider, TBM_SETPOS, TRUE, 4);
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 4),
               reinterpret_cast<LPARAM>(slider));
  EXPECT_EQ(itemText(dialog, IDC_MAX_BLOCKS_LABEL), "4");
  statistics = statisticsWith(dialog, "/4\nRead\t");
  EXPECT_NE(statistics.find("/4\nRead\t"), std::string::npos) << statistics;

  EXPECT_FALSE(writeWindowPng(dialog, "devsink-settings-dialog.png").empty());

  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(waitPumping(dialogThread, 20000)) << "config did not return";
  CloseHandle(dialogThread);
  host.stop.store(true);
  WaitForSingleObject(feeder, 20000);
  CloseHandle(feeder);
  host.module->close();

  OutputSettings stored = storedRecord();
  EXPECT_EQ(stored.maxBlocks, 4);
  EXPECT_EQ(stored.bufferMs, 2000);
  EXPECT_EQ(stored.device, -1);
}

}  // namespace
