// The reason of a failed system call as plivox's messages give it ("cannot write NAME: no
// space left on device"): one wording for every file the host touches, whichever call failed.
// Plain functions of their argument; any thread.
#pragma once
#include <string>

// The reason of a failed file call in lower case, as in "no space left on device".
std::string systemReason(int errorNumber);
#ifdef _WIN32
// The same for a Windows error code (GetLastError): the few that a write meets in the words of
// their POSIX kin, others by number.
std::string windowsReason(unsigned long code);
#endif
