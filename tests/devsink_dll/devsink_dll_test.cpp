// The real devsink.dll on the real platform (Win32 build, run under Wine inside the private
// environment of scripts/with-wine-env): its export and imports, the bytes of its record,
// the About box as a window, the device volume word at the real waveOut, and the settings
// read through the real profile calls. Runs on the test's thread, plus one helper thread
// that finds and closes the plug-in's windows; no lock.
#include <gtest/gtest.h>
#include <plivox_out.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pe_image.h"
#include "stored_settings.h"

namespace {

const char kDescription[] = "waveOut 2.02+.001 (*REBUILD*)";

// Every test of this program stores the same record, so that whichever open of the process
// comes first reads it.
const StoredSettings kStored = {24, 2, 1, 8, 0, 1000, 32768, 8192, -1};

template <typename T>
T procAddress(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string iniPath() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  return p.substr(0, p.rfind('.') + 1) + "ini";
}

class DevsinkDll : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PLIVOX_WINE_ENV"))
      GTEST_SKIP() << "needs the private Wine environment (X, PulseAudio, prefix): run under "
                      "scripts/with-wine-env, which sets PLIVOX_WINE_ENV";
    ASSERT_TRUE(WritePrivateProfileStructA("Out_mm2", "ConfigStruct2", (LPVOID)&kStored,
                                           sizeof kStored, iniPath().c_str()));
    dll_ = LoadLibraryA("devsink.dll");
    ASSERT_NE(dll_, nullptr) << "devsink.dll not found beside the test, error " << GetLastError();
    auto getter = procAddress<GetOutModuleFn>(dll_, PLIVOX_OUT_GETTER);
    ASSERT_NE(getter, nullptr);
    out_ = getter();
  }
  void TearDown() override {
    if (dll_) FreeLibrary(dll_);
  }
  HMODULE dll_ = nullptr;
  OutputModule* out_ = nullptr;
};

TEST_F(DevsinkDll, ExportsOnlyTheGetterAndImportsOnlySystemDlls) {
  DWORD functions = 0;
  auto names = exportedNames(dll_, &functions);
  EXPECT_EQ(functions, 1u);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], PLIVOX_OUT_GETTER);
  for (const std::string& dll : importedDlls(dll_)) {
    bool system = false;
    for (const char* allowed : {"kernel32.dll", "user32.dll", "winmm.dll", "msvcrt.dll"})
      system |= _stricmp(dll.c_str(), allowed) == 0;
    EXPECT_TRUE(system) << "imports " << dll;
  }
}

int32_t wordAt(const OutputModule* record, int offset) {
  int32_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(record) + offset, 4);
  return value;
}

TEST_F(DevsinkDll, RecordBytesAtTheirOffsets) {
  EXPECT_EQ(wordAt(out_, 0), PLIVOX_OUT_VERSION);
  EXPECT_STREQ(reinterpret_cast<const char*>(wordAt(out_, 4)), kDescription);
  EXPECT_EQ(wordAt(out_, 8), 69);
  EXPECT_EQ(wordAt(out_, 12), 0);
  EXPECT_EQ(wordAt(out_, 16), 0);
  // Fifteen operation slots, config at 20 to getWrittenTime at 76, all inside the library.
  uintptr_t base = reinterpret_cast<uintptr_t>(dll_), end = base + imageSize(dll_);
  for (int offset = 20; offset <= 76; offset += 4) {
    uintptr_t op = static_cast<uint32_t>(wordAt(out_, offset));
    EXPECT_TRUE(op >= base && op < end) << "slot at offset " << offset;
  }
  EXPECT_EQ(reinterpret_cast<void*>(wordAt(out_, 76)),
            reinterpret_cast<void*>(out_->getWrittenTime));

  out_->mainWindow = reinterpret_cast<HWND>(0x1234);
  out_->libraryInstance = dll_;
  auto getter = procAddress<GetOutModuleFn>(dll_, PLIVOX_OUT_GETTER);
  EXPECT_EQ(getter(), out_);
  EXPECT_EQ(wordAt(out_, 12), 0x1234);
  EXPECT_EQ(reinterpret_cast<HMODULE>(wordAt(out_, 16)), dll_);
}

// What a helper thread found in a window that it closed.
struct ClosedWindow {
  bool found = false;
  std::string text;
  int buttons = 0;
  std::string windowsSeen;  // when none was found: the captions of the process's windows
};

BOOL CALLBACK collectTopLevel(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  char cls[64] = "", text[256] = "";
  GetClassNameA(window, cls, sizeof cls);
  GetWindowTextA(window, text, sizeof text);
  *reinterpret_cast<std::string*>(param) += std::string("[") + cls + " \"" + text + "\"] ";
  return TRUE;
}

BOOL CALLBACK collectChild(HWND child, LPARAM param) {
  auto* seen = reinterpret_cast<ClosedWindow*>(param);
  char cls[64] = "", text[1024] = "";
  GetClassNameA(child, cls, sizeof cls);
  GetWindowTextA(child, text, sizeof text);
  if (_stricmp(cls, "Button") == 0 && IsWindowVisible(child)) ++seen->buttons;
  if (_stricmp(cls, "Static") == 0 && std::strlen(text) > seen->text.size()) seen->text = text;
  return TRUE;
}

// Finds the top-level dialog window with this caption (from another thread than the one that
// shows it), records its texts and closes it with `command`. Gives up after about 20 s so that
// a missing window fails the test instead of hanging it.
std::thread closeWindowLater(const char* caption, int command, ClosedWindow* seen) {
  return std::thread([=] {
    for (int i = 0; i < 400; ++i) {
      HWND box = FindWindowA("#32770", caption);
      if (box && IsWindowVisible(box)) {
        seen->found = true;
        EnumChildWindows(box, collectChild, reinterpret_cast<LPARAM>(seen));
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, command)));
        return;
      }
      Sleep(50);
    }
    EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&seen->windowsSeen));
  });
}

TEST_F(DevsinkDll, AboutBoxShowsThreeLinesAndCloses) {
  ClosedWindow seen;
  std::thread closer = closeWindowLater("About", IDOK, &seen);
  out_->about(nullptr);
  closer.join();
  ASSERT_TRUE(seen.found) << "no window captioned \"About\" appeared; windows: " << seen.windowsSeen;
  EXPECT_EQ(seen.buttons, 1);
  const std::string& t = seen.text;
  ASSERT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
  EXPECT_EQ(t.substr(0, t.find('\n')), kDescription);
  EXPECT_EQ(t.substr(t.rfind('\n') + 1), "Built on Mar  1 2000 at 09:35:36");
  EXPECT_NE(t.find('\n') + 1, t.rfind('\n')) << "the credit line is empty";
}

// The device that the plug-in opened, learnt through its import of waveOutOpen.
HWAVEOUT openedDevice = nullptr;
MMRESULT WINAPI recordingWaveOutOpen(LPHWAVEOUT device, UINT id, LPCWAVEFORMATEX format,
                                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  MMRESULT result = waveOutOpen(device, id, format, callback, instance, flags);
  if (result == MMSYSERR_NOERROR) openedDevice = *device;
  return result;
}

TEST_F(DevsinkDll, DeviceVolumeWordReadBackFromTheDevice) {
  void* real = procAddress<void*>(GetModuleHandleA("winmm.dll"), "waveOutOpen");
  ASSERT_GE(patchImport(dll_, real, reinterpret_cast<void*>(&recordingWaveOutOpen)), 1);
  openedDevice = nullptr;
  ASSERT_GT(out_->open(44100, 2, 16), 0);
  ASSERT_NE(openedDevice, nullptr);
  struct Case {
    int32_t volume, balance;
    DWORD word;
  } cases[] = {
      {128, 0, 0x80808080u}, {255, 127, 0xFFFF0000u}, {255, 64, 0xFFFF7EFDu},
      {255, -64, 0x7EFDFFFFu}, {0, 0, 0u}, {255, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    out_->setVolume(c.volume);
    out_->setPan(c.balance);
    DWORD word = 0x12345678;
    EXPECT_EQ(waveOutGetVolume(openedDevice, &word), MMRESULT{MMSYSERR_NOERROR});
    EXPECT_EQ(word, c.word) << "volume " << c.volume << " balance " << c.balance;
  }
  out_->close();
}

TEST_F(DevsinkDll, SettingsWrittenByTheRealProfileCallsAreReadByOpen) {
  // bufferMs 1000 at 176400 bytes per second: 176128 bytes, 998 ms (the default 2000 gives 1997).
  ASSERT_EQ(out_->open(44100, 2, 16), 998);
  out_->close();
  StoredSettings back = {};
  ASSERT_TRUE(GetPrivateProfileStructA("Out_mm2", "ConfigStruct2", &back, sizeof back,
                                       iniPath().c_str()));
  EXPECT_EQ(std::memcmp(&back, &kStored, sizeof back), 0);
}

}  // namespace
