// The plug-in library loaded, opened, written, closed, quit and unloaded round after round,
// with close right after open, in mid-stream and after draining. A close that returned while
// the writer thread still ran the library's code would crash the round after the unload; a
// thread left behind shows in the count of the process's threads. Runs on the test's thread;
// the plug-in runs its own threads.
#include <gtest/gtest.h>
#include <plivox_out.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <winsim_test.h>
#include <winsim_wave.h>
#endif

namespace {

#ifdef _WIN32
constexpr int rounds = 300;  // each one opens the real device: kept short for CI

// Threads of this process, as the platform lists them.
int processThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}
#else
constexpr int rounds = 1000;

int processThreads() {
  WinsimLiveObjects live;
  winsimLiveObjects(&live);
  return live.threads;
}
#endif

enum class CloseAt { open, midStream, drained };

// One round; returns false (with the failure recorded) if anything went wrong.
bool playOneRound(CloseAt when) {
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
    std::vector<char> audio(when == CloseAt::drained ? 400 : 4096, 0x40);
    if (when != CloseAt::open) out->write(audio.data(), static_cast<int32_t>(audio.size()));
    if (when == CloseAt::drained) {
      for (int i = 0; i < 1000 && out->isPlaying(); ++i) Sleep(5);
      EXPECT_EQ(out->isPlaying(), 0);
    }
    out->close();
  }
  out->quit();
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
  // The platform may keep threads of its own after the first device: count from there on.
  ASSERT_TRUE(playOneRound(CloseAt::drained));
  const int baseline = processThreads();
  const CloseAt order[] = {CloseAt::open, CloseAt::midStream, CloseAt::drained};
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(playOneRound(order[round % 3])) << "round " << round;
    ASSERT_LE(processThreads(), baseline) << "round " << round;
  }
#ifndef _WIN32
  EXPECT_EQ(processThreads(), 0);
  // The library really went away with its last FreeLibrary.
  EXPECT_EQ(GetModuleHandleA(DEVSINK_PLUGIN_FILE), nullptr);
  EXPECT_EQ(winsimMessageBoxCount(), 0);
  winsimRecordMessageBoxes(FALSE, IDOK);
#endif
}

}  // namespace
