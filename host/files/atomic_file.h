// The one way plivox puts a file in place: the bytes go to a temporary file of its own beside
// the target, which is flushed to disk and renamed over the target only when it is whole; the
// target's mode is kept. On Linux it is an unnamed file (O_TMPFILE, written through
// "/proc/self/fd/N") that gets its temporary name only for the rename, elsewhere a file named
// ".NAME.plivox-PID-XXXXXX" from the start; either name is made exclusively, never through a
// link. Such names left by a run that was killed outright are removed by the next run that
// writes beside them. Every temporary file and private folder is listed while it exists, so
// that a stop that cannot wait for the run's own clean-up (stop_request) removes them too.
// Called from the host's threads one at a time per file; leftoversLock guards the list.
#pragma once
#include <stdint.h>

#include <string>

// Creates the temporary file beside `finalPath` (a resolved name: no link) and lists it.
// *tempPath gets its name. False with *error ("cannot write NAME: permission denied").
bool createTempBeside(const std::string& finalPath, const std::string& typed,
                      std::string* tempPath, std::string* error);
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
// True when `name` is `prefix`, the id of a process that has ended and "-": what a run of
// plivox that was killed outright left (the names of temporary files and private folders
// carry their run's process id; this process's own never count).
bool leftByEndedRun(const std::string& name, const std::string& prefix);
#endif
// The whole of `bytes` put in place as `finalPath` through a temporary file.
bool writeWholeFile(const std::string& finalPath, const std::string& typed,
                    const std::string& bytes, std::string* error);
// Removes a temporary file (or a private folder) and takes it off the list.
void removeTemp(const std::string& tempPath);
void removeFolderLeftover(const std::string& folder);
// Lists and unlists a private folder (removed whole by removeLeftovers).
void listFolderLeftover(const std::string& folder);
// Removes everything listed: the last act of a process that ends at once.
void removeLeftovers(void);

// True when the file exists and this user may not write it (as cp and sox refuse it).
bool writeProtected(const std::string& path);
// True when a new file can be made in the folder.
bool folderWritable(const std::string& folder);
// The reason of a failed file call in lower case, as in "no space left on device".
std::string systemReason(int errorNumber);
