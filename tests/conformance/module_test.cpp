// Modules: the file name of the program and of a loaded library, how a short buffer is
// filled, loading by full path and by bare name (the program's folder is searched first),
// exported functions, and the errors of a missing library or function.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>

#include "conformance_support.h"

namespace {

std::string fileNameOf(HMODULE module) {
  char name[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(module, name, sizeof name);
  return std::string(name, length);
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ModuleFileName, NamesTheProgramAndALoadedLibrary) {
  std::string program = fileNameOf(NULL);
#ifdef _WIN32
  EXPECT_TRUE(endsWith(program, "\\conformance.exe")) << program;
#else
  EXPECT_TRUE(endsWith(program, "/conformance")) << program;
#endif
  EXPECT_EQ(program, fileNameOf(GetModuleHandleA(NULL)));

  std::string probePath = conformance::programFolder() + CONFORMANCE_PROBE_NAME;
  HMODULE probe = LoadLibraryA(probePath.c_str());
  ASSERT_TRUE(probe) << probePath << " error " << GetLastError();
  EXPECT_EQ(probePath, fileNameOf(probe));
  EXPECT_EQ(probe, GetModuleHandleA(CONFORMANCE_PROBE_NAME)) << "found by its name once loaded";
  EXPECT_TRUE(FreeLibrary(probe));
}

TEST(ModuleFileName, AShortBufferGetsWhatFitsTheSizeAndAnError) {
  std::string program = fileNameOf(NULL);
  ASSERT_GT(program.size(), 8u);
  const DWORD sizes[] = {1u, 5u, static_cast<DWORD>(program.size())};
  for (DWORD size : sizes) {
    char name[MAX_PATH * 4];
    memset(name, 'x', sizeof name);
    SetLastError(0);
    EXPECT_EQ(size, GetModuleFileNameA(NULL, name, size)) << size;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError()) << size;
    EXPECT_EQ(program.substr(0, size - 1), std::string(name, size - 1)) << size;
    // The last place holds the next character on the reference platform (later Windows
    // versions put a NUL there): a caller must not count on either.
    EXPECT_TRUE(name[size - 1] == program[size - 1] || name[size - 1] == '\0') << size;
    EXPECT_EQ('x', name[size]) << "wrote past the buffer, size " << size;
  }
  char name[4] = {'x', 'x', 'x', 'x'};
  SetLastError(0);
  EXPECT_EQ(0u, GetModuleFileNameA(NULL, name, 0));
  EXPECT_EQ('x', name[0]);
  // One more byte than the name: all of it, with its NUL.
  char fits[MAX_PATH * 4];
  EXPECT_EQ(program.size(), GetModuleFileNameA(NULL, fits, static_cast<DWORD>(program.size() + 1)));
  EXPECT_STREQ(program.c_str(), fits);
}

TEST(Libraries, LoadByBareNameCallAnExportAndFailCleanly) {
  HMODULE probe = LoadLibraryA(CONFORMANCE_PROBE_NAME);
  ASSERT_TRUE(probe) << "the program's folder is searched first, error " << GetLastError();
  // Through void* as usual for an exported function: FARPROC names no real signature.
  auto function = reinterpret_cast<int (*)(void)>(reinterpret_cast<void*>(GetProcAddress(probe, "conformanceProbe")));
  ASSERT_TRUE(function);
  EXPECT_EQ(4711, function());
  SetLastError(0);
  EXPECT_EQ(NULL, GetProcAddress(probe, "noSuchFunction"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
  EXPECT_TRUE(FreeLibrary(probe));

  std::string missing = conformance::programFolder() + "no_such_library" + CONFORMANCE_PROBE_NAME;
  SetLastError(0);
  EXPECT_EQ(NULL, LoadLibraryA(missing.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  SetLastError(0);
  EXPECT_EQ(NULL, GetModuleHandleA("no_such_library.dll"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

}  // namespace
