// Helpers of the conformance cases: a scratch folder per test, file bytes in and out, and the
// folder of the test program. Used by the test's own thread only.
#pragma once
#include <windows.h>

#include <string>

namespace conformance {

// The folder of the running program, with its trailing separator.
std::string programFolder();

// A new, empty folder that is removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // A file name inside the folder, in the platform's own form.
  std::string file(const char* name) const;

 private:
  std::string path_;
};

std::string readBytes(const std::string& fileName);  // empty if there is no such file
void writeBytes(const std::string& fileName, const std::string& bytes);
bool fileExists(const std::string& fileName);

}  // namespace conformance
