// Standard output's one check: the figures, JSON, help and About texts that plivox prints
// there reach it, or the command fails with "cannot write -: REASON" (a full disk, a reader
// that has quit). Called on the host's one thread, right after printing, so that the reason
// is the failed write's own. Also the one shape of a warning on standard error.
#pragma once
#include <string>

// Flushes standard output; false with *error set when anything written to it was lost.
bool flushStandardOutput(std::string* error);

// "plivox: warning: TEXT" on standard error, unless the text is empty.
void printWarning(const std::string& text);
