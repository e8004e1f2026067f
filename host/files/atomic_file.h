// The one way plivox puts a file in place: the bytes go to a temporary file of its own beside
// the target, which is flushed to disk and renamed over the target only when it is whole; the
// target's mode is kept. On Linux it is an unnamed file (O_TMPFILE, written through
// "/proc/self/fd/N") that gets its temporary name only for the rename; elsewhere, and where
// the file system has no unnamed files or /proc is not mounted, a file named
// ".NAME.plivox-PID-XXXXXX" from the start; either name is made exclusively, never through a
// link.
// What is a leftover: the run holds every temporary file, and a lock file in each of its
// private folders, for its whole life (an exclusive flock; on Windows a handle that does not
// share delete), and a later run removes only what it can take that hold on, so that a live
// run's files are never taken for a killed run's, whatever its process id means where the
// later run looks (another PID namespace, another host on NFS). Every temporary file and
// private folder is also listed while it exists, so that a stop that cannot wait for the run's
// own clean-up (stop_request) removes them, and says which files were already put in place.
// Called from the host's threads one at a time per file; leftoversLock guards the lists.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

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
#ifndef _WIN32
// While a temporary file grows, starts the system writing to disk what it already holds of it,
// a few megabytes at a time (`*startedBytes`: how far it was started, 0 at first), so that the
// flush in commitTemp, which stays, has little left. Call it from the thread that writes `fd`,
// after a write. A hint only: a failure is ignored, as the flush reports any that matters.
void startWriteback(int fd, int64_t* startedBytes);
#endif
// The whole of `bytes` put in place as `finalPath` through a temporary file.
bool writeWholeFile(const std::string& finalPath, const std::string& typed,
                    const std::string& bytes, std::string* error);
// Removes a temporary file and takes it off the list.
void removeTemp(const std::string& tempPath);

// A new private folder in the temporary folder (TMPDIR; on Windows TEMP), named
// "PREFIX-PID-XXXXXX", readable by this user alone where the platform has such modes, held and
// listed; the folders of ended runs with that prefix are removed first. False with *error.
// `purpose` names what it is for in messages ("the leveller's files").
bool createPrivateFolder(const std::string& prefix, const std::string& purpose, std::string* folder,
                         std::string* error);
// Removes a private folder whole, and takes it off the list.
void removePrivateFolder(const std::string& folder);

// The last act of a process that ends at once (the stop's watchdog): removes everything
// listed, lets no file be put in place any more, and gives the names (as typed) of the files
// this run has put in place, and of those whose rename had begun and not returned (each of
// those is the old file or the whole new one).
void removeLeftovers(std::vector<std::string>* written, std::vector<std::string>* beingWritten);

// True when the file exists and this user may not write it (as cp and sox refuse it).
bool writeProtected(const std::string& path);
// True when a new file can be made in the folder.
bool folderWritable(const std::string& folder);
// The reason of a failed file call in lower case, as in "no space left on device".
std::string systemReason(int errorNumber);
