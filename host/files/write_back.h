// Write-back of a growing output (native build only): a render of hours would otherwise leave
// gigabytes in the page cache for the commit's one flush to disk (atomic_file.h), which then
// keeps the user waiting at the end; started a few megabytes at a time, that flush finds little
// left. Called by the thread that writes the file.
#pragma once
#include <stdint.h>

#ifndef _WIN32
// While a temporary file grows, starts the system writing to disk what it already holds of it,
// a few megabytes at a time (`*startedBytes`: how far it was started, 0 at first), so that the
// flush in commitTemp, which stays, has little left. Call it from the thread that writes `fd`,
// after a write. A hint only: a failure is ignored, as the flush reports any that matters.
void startWriteback(int fd, int64_t* startedBytes);
#endif
