// The lists and holds behind leftovers.h, for the two kinds of file a run leaves behind when
// it ends at once: its temporary files (atomic_file.cpp) and its private folders
// (private_folder.cpp); nothing else includes it. A name is listed from its making to its
// removal or rename; the rename of an output into place is bracketed, so that the stop can say
// what was written and, once it has sealed the lists, lets no more begin. Called from the
// host's threads one at a time per file; a lock guards the lists, which the stop's watchdog
// reads from its own thread.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
typedef HANDLE Hold;
#define NO_HOLD INVALID_HANDLE_VALUE
#else
typedef int Hold;
#define NO_HOLD (-1)
#endif

const char* const folderLockName = "plivox.lock";  // held in each private folder for its life
const unsigned nameAttempts = 100;                 // new random names tried before giving up

struct HeldTemp {
  std::string path;   // its name; on Linux "/proc/self/fd/N" while it has none
  Hold hold;          // open for the run's life: the file's lock
  bool unnamed;       // O_TMPFILE, not yet linked
};

void listTemp(const HeldTemp& temp);
// The listed temporary file of that name, if any.
bool listedTemp(const std::string& path, HeldTemp* found);
// The listed file now named `temp.path` in place of `oldPath` (an unnamed file given its name).
void relistTemp(const std::string& oldPath, const HeldTemp& temp);
// Takes `path` off the list of temporary files; its hold, or NO_HOLD.
Hold unlistTemp(const std::string& path);
void listFolder(const std::string& path, Hold lock);
// Takes `path` off the list of private folders; its lock file's hold, or NO_HOLD.
Hold unlistFolder(const std::string& path);

// The start and end of a rename that puts a file in place; false once the run is sealed.
bool beginRename(const std::string& typed);
void endRename(const std::string& typed, bool renamed);

// "PREFIX" followed by the process id, "-" and six random letters.
std::string candidateName(const std::string& prefix);
// The entries of `folder` ("" the current one) whose names start with `start`, none of this
// run's.
std::vector<std::string> namesStartingWith(const std::filesystem::path& folder,
                                           const std::string& start);
// Removes a temporary file or private folder of another run, when no live run holds it.
void removeIfNotHeld(const std::string& path, bool folder);

#ifdef _WIN32
// SetFileInformationByHandle, looked up at run time: Windows XP lacks it. There a held file is
// closed before it is deleted or renamed by name (the old way), which leaves another run a
// moment in which it could take the file for a leftover.
using SetInfoCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
SetInfoCall setInfoByHandle();
// Marks a held file for deletion when its last handle closes; false where the system cannot
// (XP: the caller deletes it by name once it is closed).
bool deleteHeld(HANDLE file);
#else
// Takes the lock of a file this run has just made as `path`: false when another run took it
// for a leftover first (it holds it, or has removed the name), so that the caller makes
// another. Where the file system has no locks the file is used unlocked.
bool holdNew(int fd, const std::string& path);
#endif
