// File names as the stand-in's callers write them: Win32 code may use '\' between folders.
#pragma once
#include <string>

namespace winsim {
// The name with every '\' turned into '/'. No state.
std::string nativePath(const char* fileName);
}  // namespace winsim
