// The plug-in library loaded, opened, written, closed, quit and unloaded round after round,
// with close right after open, in mid-stream and after draining. A close that returned while
// the writer thread still ran the library's code would crash the round after the unload; a
// thread left behind is one that started in the library's image and still exists after its
// unload. Runs on the test's thread; the plug-in runs its own threads.
#include <gtest/gtest.h>
#include <plivox_out.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <winsim_test.h>
#include <winsim_wave.h>
#endif

namespace {

// Where the library was mapped, read while it was loaded.
struct Image {
  uintptr_t base = 0;
  uintptr_t size = 0;
};

#ifdef _WIN32
constexpr int rounds = 300;  // each one opens the real device: kept short for CI

Image imageOf(HMODULE library) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(library);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      reinterpret_cast<const char*>(library) + dos->e_lfanew);
  return {reinterpret_cast<uintptr_t>(library), nt->OptionalHeader.SizeOfImage};
}

// Threads of this process whose start address lies in the image; -1 if they cannot be listed.
// The platform's own threads (Wine's audio and callback threads come and go between rounds)
// start elsewhere, so they do not count.
int threadsStartedIn(const Image& image) {
  using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  constexpr int threadStartAddress = 9;  // ThreadQuerySetWin32StartAddress
  const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (!query || snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;  // ended between the snapshot and now
    void* start = nullptr;
    if (query(thread, threadStartAddress, &start, sizeof start, nullptr) != 0) count = -1;
    CloseHandle(thread);
    if (count < 0) break;
    count += reinterpret_cast<uintptr_t>(start) - image.base < image.size;
  }
  CloseHandle(snapshot);
  return count;
}
#else
constexpr int rounds = 1000;

Image imageOf(HMODULE) { return {}; }  // not needed: the stand-in counts threads itself

// The stand-in counts every thread made through it; in this test only the plug-in makes any.
int threadsStartedIn(const Image&) {
  WinsimLiveObjects live;
  winsimLiveObjects(&live);
  return live.threads;
}
#endif

enum class CloseAt { open, midStream, drained };

// One round; returns false (with the failure recorded) if anything went wrong.
bool playOneRound(CloseAt when, Image* image) {
  HMODULE library = LoadLibraryA(DEVSINK_PLUGIN_FILE);
  EXPECT_NE(library, nullptr) << "cannot load " << DEVSINK_PLUGIN_FILE;
  if (!library) return false;
  auto getter = reinterpret_cast<GetOutModuleFn>(
      reinterpret_cast<void*>(GetProcAddress(library, PLIVOX_OUT_GETTER)));
  EXPECT_NE(getter, nullptr);
  if (!getter) return false;
  OutputModule* out = getter();
#ifndef _WIN32
  EXPECT_EQ(GetModuleHandleA(DEVSINK_PLUGIN_FILE), library);  // found by name while loaded
#endif
  out->libraryInstance = library;
  out->init();
  const int32_t latency = out->open(8000, 1, 8);
  EXPECT_GT(latency, 0);
  if (latency > 0) {
    // The writer thread is seen while it runs, so that an empty count below means something.
    EXPECT_EQ(threadsStartedIn(imageOf(library)), 1);
    std::vector<char> audio(when == CloseAt::drained ? 400 : 4096, 0x40);
    if (when != CloseAt::open) out->write(audio.data(), static_cast<int32_t>(audio.size()));
    if (when == CloseAt::drained) {
      for (int i = 0; i < 1000 && out->isPlaying(); ++i) Sleep(5);
      EXPECT_EQ(out->isPlaying(), 0);
    }
    out->close();
  }
  out->quit();
  *image = imageOf(library);
  EXPECT_TRUE(FreeLibrary(library));
  return latency > 0;
}

TEST(DevsinkUnload, RoundsOfLoadPlayCloseUnloadLeaveNoThread) {
#ifdef _WIN32
  if (!std::getenv("PLIVOX_WINE_ENV"))
    GTEST_SKIP() << "needs the private Wine environment (PulseAudio): scripts/with-wine-env";
#else
  winsimWaveReset();
  winsimWaveSetCompletion(WINSIM_COMPLETE_AT_ONCE);
  winsimRecordMessageBoxes(TRUE, IDOK);
#endif
  const CloseAt order[] = {CloseAt::open, CloseAt::midStream, CloseAt::drained};
  for (int round = 0; round < rounds; ++round) {
    Image image;
    ASSERT_TRUE(playOneRound(order[round % 3], &image)) << "round " << round;
    ASSERT_EQ(threadsStartedIn(image), 0) << "round " << round;
  }
#ifndef _WIN32
  // The library really went away with its last FreeLibrary.
  EXPECT_EQ(GetModuleHandleA(DEVSINK_PLUGIN_FILE), nullptr);
  EXPECT_EQ(winsimMessageBoxCount(), 0);
  winsimRecordMessageBoxes(FALSE, IDOK);
#endif
}

}  // namespace
