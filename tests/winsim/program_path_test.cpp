// The program path hook: GetModuleFileNameA reports the test's path for the program, and the
// real one again once the hook is cleared.
#include <gtest/gtest.h>

#include <windows.h>
#include <winsim_test.h>

#include <string>

namespace {

std::string fileNameOf(HMODULE module) {
  char name[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, name, sizeof name);
  return std::string(name, length);
}

TEST(ProgramPath, ReplacesTheProgramsNameUntilCleared) {
  const std::string real = fileNameOf(NULL);
  winsimSetProgramPath("/tmp/elsewhere/player.exe");
  EXPECT_EQ(fileNameOf(NULL), "/tmp/elsewhere/player.exe");
  EXPECT_EQ(fileNameOf(GetModuleHandleA(NULL)), "/tmp/elsewhere/player.exe");
  winsimSetProgramPath(NULL);
  EXPECT_EQ(fileNameOf(NULL), real);
  winsimSetProgramPath("");
  EXPECT_EQ(fileNameOf(NULL), real);
}

}  // namespace
