// The call log of the contract test plug-ins: one line per call, appended to the file that
// the environment variable PLIVOX_CONTRACT_LOG names (nothing is logged without it), and
// "VIOLATION ..." lines for every breach of the calling contract that a plug-in sees.
// Called on the host's thread; each line is written and flushed whole.
#pragma once

#if defined(_WIN32)
#define CONTRACT_EXPORT
#else
#define CONTRACT_EXPORT __attribute__((visibility("default")))
#endif

void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logViolation(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The integer in environment variable `name`, or `fallback` when it is not set.
long environmentInteger(const char* name, long fallback);
