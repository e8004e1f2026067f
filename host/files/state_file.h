// The leveller's state file (--state FILE, or play's plugin.ini: state_homes.h): read
// once at the start of a run, under an exclusive lock held until the run ends (flock on the
// native build, a named mutex of the file's path on Windows), so that a second run with the
// same file waits for the first and starts from its gains; written whole through a temporary
// file renamed over it (atomic_file.h), only when the caller says the run's output is in
// place. A state file is missing, empty or INI text in plugin.ini's layout; any other file is
// refused and left alone.
// Used by the host's one thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct StateFile {
  std::string typed;      // as the user named it, for messages
  std::string path;       // the file itself (links followed)
  std::string text;       // its bytes, read under the lock
  bool created = false;   // made empty by this run to hold the lock: removed unless written
  bool locked = false;
#ifdef _WIN32
  void* handle = nullptr;  // HANDLE of the named mutex, held while the lock is
#else
  int fd = -1;
#endif
};

// Opens, locks (saying so on standard error when another run holds the lock, then waiting)
// and reads the file; checks that it is a state file and that its folder can be written.
// `lock`: false for plugin.ini, which several plays may share as the player does.
bool openStateFile(const std::string& typed, bool lock, StateFile* state, std::string* error);
// The file's text with these keys of `section` set (by the profile calls, on a scratch copy
// in `scratchFolder`, a private folder of the run), put in place whole.
bool writeStateFile(StateFile* state, const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& keys,
                    const std::string& scratchFolder, std::string* error);
// Releases the lock; a file that this run created and never wrote is removed. Safe twice.
void closeStateFile(StateFile* state);
