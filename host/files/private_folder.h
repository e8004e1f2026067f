// A private folder of the run's own in the temporary folder, for files that a plug-in must
// find by name beside its library (the leveller's copy and its plugin.ini: leveller_state.h).
// The run holds and lists it
// while it exists (leftovers.h), so that a killed run's folder is removed by the next run or by
// the stop, and a live run's never. Used by the host's one thread.
#pragma once
#include <string>

// A new private folder in the temporary folder (TMPDIR; on Windows TEMP), named
// "PREFIX-PID-XXXXXX", readable by this user alone where the platform has such modes, held and
// listed; the folders of ended runs with that prefix are removed first. False with *error.
// `purpose` names what it is for in messages ("the leveller's files").
bool createPrivateFolder(const std::string& prefix, const std::string& purpose, std::string* folder,
                         std::string* error);
// Removes a private folder whole, and takes it off the list.
void removePrivateFolder(const std::string& folder);
