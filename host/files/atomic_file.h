// The one way plivox puts a file in place: the bytes go to a temporary file of its own beside
// the target, which is flushed to disk and renamed over the target only when it is whole; the
// target's mode is kept. On Linux it is an unnamed file (O_TMPFILE, written through
// "/proc/self/fd/N") that gets its temporary name only for the rename; elsewhere, and where
// the file system has no unnamed files or /proc is not mounted, a file named
// ".NAME.plivox-PID-XXXXXX" from the start; either name is made exclusively, never through a
// link. The run holds and lists each temporary file while it exists (leftovers.h), so that
// neither a later run nor the stop mistakes whose it is. Called from the host's threads one at
// a time per file.
#pragma once
#include <stdio.h>

#include <string>

// Creates the temporary file beside `finalPath` (a resolved name: no link), after removing
// the leftovers of ended runs beside it, and lists it. *tempPath gets its name. False with
// *error ("cannot write NAME: permission denied").
bool createTempBeside(const std::string& finalPath, const std::string& typed,
                      std::string* tempPath, std::string* error);
// The temporary file opened for writing (fopen's `mode`, "wb" or "w+b"); on Windows through
// the run's own handle, which a second open by name would conflict with. Null with errno.
FILE* openTempFile(const std::string& tempPath, const char* mode);
// Flushes `tempPath` to disk, gives it the mode of the file it replaces (or the usual mode of a
// new file) and renames it over `finalPath`. On failure the temporary file is removed.
bool commitTemp(const std::string& tempPath, const std::string& finalPath,
                const std::string& typed, std::string* error);
// The whole of `bytes` put in place as `finalPath` through a temporary file.
bool writeWholeFile(const std::string& finalPath, const std::string& typed,
                    const std::string& bytes, std::string* error);
// Removes a temporary file and takes it off the list.
void removeTemp(const std::string& tempPath);
