// What a run leaves behind when it ends at once, and how the next run tells it from a live
// run's files. The run holds every temporary file (atomic_file.h), and a lock file in each of
// its private folders (private_folder.h), for its whole life (an exclusive flock; on Windows a
// handle that does not share delete), and a later run removes only what it can take that hold
// on, so that a live run's files are never taken for a killed run's, whatever its process id
// means where the later run looks (another PID namespace, another host on NFS). Every
// temporary file and private folder is also listed while it exists, so that a stop that cannot
// wait for the run's own clean-up (stop_request) removes them, and says which files were
// already put in place.
#pragma once
#include <string>
#include <vector>

// The last act of a process that ends at once (the stop's watchdog): removes everything
// listed, lets no file be put in place any more, and gives the names (as typed) of the files
// this run has put in place, and of those whose rename had begun and not returned (each of
// those is the old file or the whole new one).
void removeLeftovers(std::vector<std::string>* written, std::vector<std::string>* beingWritten);
